/*
 * Table-driven checks of both name functions, with paths that use only forward slashes so that
 * they split alike on each platform.
 */
#include "tools/image/image_paths.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(ImageListNameOf, ShowsTheNameWithAnUpperCaseExtension) {
    // The dot in /a.b/c belongs to a folder and must not count as an extension; a name without a
    // base, such as .bmp, gives an empty result.
    const std::pair<const char*, const char*> cases[] = {
        {"/img/logo.bmp", "logo.BMP"},
        {"/img/Logo2.Bmp", "Logo2.BMP"},
        {"/img/noext", "noext"},
        {"/a.b/c", "c"},
        {"pic.v1.bmp", "pic.v1.BMP"},
        {"", ""},
        {"/img/", ""},
        {"/img/.bmp", ""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(ImageListNameOf(path), name) << path;
}

TEST(ImageEnumNameOf, UpperCasesTheBaseName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/img/photo.bin", "PHOTO"},
        {"/img/x.BMPbin", "X"},
        {"/img/my.pic.bin", "MY.PIC"},
        {"/a.b/logo_2bin", "LOGO_2BIN"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(ImageEnumNameOf(path), name) << path;
}

}  // namespace
}  // namespace tarvo
