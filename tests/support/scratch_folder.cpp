/*
 * Gives a test its own temporary folder for the lifetime of an object, and writes, reads and
 * generates byte fixtures. The constructor creates the folder under a random number, and the
 * destructor gives back permissions before it removes the tree. The byte functions do not depend
 * on the class.
 */
#include "tests/support/scratch_folder.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tarvo::testing {

ScratchFolder::ScratchFolder() {
    // A new folder with a random name, private to the user (as mkdtemp makes
    // it; written with the standard library so that it builds on Windows too).
    const std::string base = std::filesystem::temp_directory_path().string() + "/tarvo-test-";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = base + std::to_string(random());
        std::error_code error;
        // For a name already taken by a folder this returns false without an error, and the next
        // number is tried; a real error ends the loop at once.
        if (std::filesystem::create_directory(path, error)) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            path_ = path;
            return;
        }
        if (error)
            throw std::runtime_error("cannot make a scratch folder in " + base + ": " +
                                     error.message());
    }
    throw std::runtime_error("cannot make a scratch folder in " + base);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Give back write permission that a test took away so everything can go.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        // The iterator enters a folder when it advances, after this body has run, so the
        // permissions are back in time.
        if (entry.is_directory(ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write fixture " + path);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on each platform; seed
    // 0 starts at state 1.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly; the lowest
        // just alternates.
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

}  // namespace tarvo::testing
