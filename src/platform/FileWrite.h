#pragma once
// Writing a whole buffer to an open descriptor: the one loop that goes on after short writes and
// interrupted calls.

#include <cstddef>

namespace tarnwick::platform {

// Writes all `size` bytes of `data` to `fd`. False when a write failed or wrote nothing (errno
// then tells why; 0 for a write of nothing); `written` (when given) receives how much went out.
bool WriteAll(int fd, const char* data, std::size_t size, std::size_t* written = nullptr);

}  // namespace tarnwick::platform
