// The optimiser's only way out to its host: R's console print. The package
// links R's own; a test program may define it to record the output.
#ifndef POKAV_OPTIM_CONSOLE_H
#define POKAV_OPTIM_CONSOLE_H

extern "C" void Rprintf(const char* format, ...);

#endif
