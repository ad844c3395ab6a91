// Storage for equal blocks of doubles that different threads write at once,
// each block starting on a cache line of its own (64 bytes), so that no two
// threads write to one line: a line that two threads write moves between
// their cores on every write, which made a pass slower on four threads than
// on one.
#ifndef POKAV_PARALLEL_LINE_BLOCKS_H
#define POKAV_PARALLEL_LINE_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <memory>

class line_blocks {
public:
    static constexpr std::size_t line_doubles = 64 / sizeof(double);

    // `count` blocks of at least `length` doubles each, all 0, or left as
    // they come for blocks that their writers fill whole (zeroing them
    // here would be a pass on one thread).
    line_blocks(std::size_t count, std::size_t length, bool zeroed = true)
        : stride_((length + line_doubles - 1) / line_doubles * line_doubles),
          storage_(zeroed ? new double[count * stride_ + line_doubles]()
                          : new double[count * stride_ + line_doubles])
    {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage_.get());
        const std::size_t misplaced = address % 64 / sizeof(double);
        first_ = storage_.get() + (misplaced ? line_doubles - misplaced : 0);
    }

    double* block(std::size_t index) { return first_ + index * stride_; }
    const double* block(std::size_t index) const { return first_ + index * stride_; }
    // The distance between blocks, in doubles.
    std::size_t stride() const { return stride_; }

private:
    std::size_t stride_;
    std::unique_ptr<double[]> storage_;
    double* first_;
};

#endif
