// RapidJSON's streaming reader with a stack of the program's own. RapidJSON 1.1.0's stack
// computes an address from a null pointer before its first allocation (undefined behaviour, at
// the start of every parse); this one is allocated from the start. The reader uses only the
// members below.
#pragma once

#include <rapidjson/reader.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace jsonutil {
struct FastReaderStack : rapidjson::CrtAllocator {};
}  // namespace jsonutil

template <>
class rapidjson::internal::Stack<jsonutil::FastReaderStack> {
public:
    Stack(jsonutil::FastReaderStack*, std::size_t capacity) : bytes_(std::max<std::size_t>(capacity, 64)) {}
    void Clear() { top_ = 0; }
    template <typename T>
    T* Push(std::size_t count = 1) {
        std::size_t end = top_ + sizeof(T) * count;
        if (end > bytes_.size()) bytes_.resize(std::max(end, bytes_.size() * 2));
        T* pushed = reinterpret_cast<T*>(bytes_.data() + top_);
        top_ = end;
        return pushed;
    }
    template <typename T>
    T* Pop(std::size_t count) {
        top_ -= sizeof(T) * count;
        return reinterpret_cast<T*>(bytes_.data() + top_);
    }
    template <typename T>
    T* Top() {
        return reinterpret_cast<T*>(bytes_.data() + top_ - sizeof(T));
    }

private:
    std::vector<char> bytes_;  // operator new's alignment suits every type pushed
    std::size_t top_ = 0;
};

namespace jsonutil {
using FastReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, FastReaderStack>;
}  // namespace jsonutil
