#include "interrupt_check.h"

#include <progress.hpp>

// The dependency allows one monitor at a time, so each check makes its own
// and destroys it; with its display off it prints nothing.
bool user_interrupted()
{
    Progress monitor(1, false);
    return Progress::check_abort();
}
