#pragma once

// An array from malloc, freed when this goes out of scope. Not
// std::unique_ptr<T[]>: its indexing asserts in a build with the library's
// assertions on (as distributions build), and that assertion lives in the
// C++ runtime library, which the program links none of.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace quelvix {

template <typename T> class Block {
public:
    // Takes room for `count` values of T (at least one); check get(). T may
    // be a pointer, as it is for an array of them.
    // NOLINTBEGIN(bugprone-sizeof-expression)
    explicit Block(std::size_t count) noexcept
        : data_(count > SIZE_MAX / sizeof(T)
                    ? nullptr
                    : static_cast<T*>(std::malloc((count > 0 ? count : 1) * sizeof(T))))
    {
    }
    // NOLINTEND(bugprone-sizeof-expression)

    // Holds nothing.
    Block() noexcept : data_(nullptr) {}
    ~Block() { std::free(data_); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block(Block&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    Block& operator=(Block&& other) noexcept
    {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            other.data_ = nullptr;
        }
        return *this;
    }

    // Returns the array, or nullptr when there was no memory for it.
    T* get() const noexcept { return data_; }
    T& operator[](std::size_t i) const noexcept { return data_[i]; }
    bool operator==(std::nullptr_t) const noexcept { return data_ == nullptr; }

private:
    T* data_;
};

}  // namespace quelvix
