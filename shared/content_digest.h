// What tells a file's contents from others without keeping them: the length and a 64-bit
// FNV-1a hash of the bytes ("480 9f0c..."). Unlike a stamp (device, inode, size, time) it
// survives a copy of the folder; a record of a change names the files it wrote by it.
#pragma once

#include <string>
#include <string_view>

namespace amorada {

std::string contentDigest(std::string_view bytes);

}  // namespace amorada
