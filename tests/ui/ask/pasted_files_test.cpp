/*
 * Checks how PastedFiles turns pasteboard contents into attachments and how it cleans up the
 * copies it makes. A test fills a Board, items() turns that into pasteboard items, writing image
 * bytes to files first, and PastedFiles::read gets them along with a folder inside the test's own
 * TempDir. The assertions look at the returned entries and at the disk: what was created, with
 * which mode bits, and what discard and removeStale leave behind. Two small encoders supply real
 * PNG and TIFF bytes with known pixels.
 */
#include "ui/ask/pasted_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/temp_dir.h"
#include "support/files.h"
#include "ui/ask/pasted_image.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// What a pasteboard holds; its images are files, as the simulated board keeps them.
struct Board {
    std::vector<std::string> paths;
    std::optional<std::string> text;
    std::optional<std::string> png;
    std::optional<std::string> tiff;

    // Emits file references first, then text, PNG and TIFF, whatever order the fields were set in.
    // For an image, the item's string is the path of a file holding the bytes, not the bytes
    // themselves.
    std::vector<PasteboardItem> items(const TempDir& store) const {
        // Static, so the number keeps rising across calls and tests; reading the same board twice
        // gives two separate image files instead of overwriting the first.
        static int serial = 0;
        std::vector<PasteboardItem> out;
        for (const auto& p : paths) out.push_back({PasteboardItem::Kind::file, p});
        if (text) out.push_back({PasteboardItem::Kind::text, *text});
        auto image = [&](PasteboardItem::Kind kind, const std::string& bytes) {
            const auto file = store / ("board-" + std::to_string(serial++));
            std::ofstream(file, std::ios::binary) << bytes;
            out.push_back({kind, file.string()});
        };
        if (png) image(PasteboardItem::Kind::png, *png);
        if (tiff) image(PasteboardItem::Kind::tiff, *tiff);
        return out;
    }
};

// Four bytes a pixel: red 200, green and blue left at 0, alpha 255. Widening w to size_t before
// multiplying keeps the buffer size out of 32-bit arithmetic.
std::string rgbaPng(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    for (size_t k = 0; k < px.size(); k += 4) px[k] = 200, px[k + 3] = 255;
    return *PastedImage::encodePng(px.data(), w, h);
}

// A TIFF of w x h whose pixels are all (10, 20, 30).
std::string rgbTiff(const TempDir& dir, uint32_t w, uint32_t h) {
    const auto path = dir / "image.tiff";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Puts the whole image in a single strip, since a strip holds h rows.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (size_t k = 0; k < row.size(); k += 3) row[k] = 10, row[k + 1] = 20, row[k + 2] = 30;
    for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFClose(t);
    // The bytes can be read back only after TIFFClose, which writes the TIFF directory. The file
    // is then removed, so the caller's directory is left without an image.tiff.
    auto bytes = readFile(path);
    fs::remove(path);
    return *bytes;
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    // lstat reports on a link itself instead of its target, and the mask drops the file type bits,
    // leaving just the permissions. If the call fails, the zeroed struct yields mode 0.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

class PastedFilesTest : public ::testing::Test {
protected:
    TempDir dir;
    // Must be declared after dir, because members are initialised in declaration order and this
    // path is built from dir. The folder isn't created here, so tests can check whether
    // PastedFiles creates it.
    fs::path folder = dir / "ZeltoPaste";
};

TEST_F(PastedFilesTest, FileReferencesAreAttachedWithoutCopying) {
    Board board;
    // The trailing slash matters: std::filesystem gives an empty filename for such a path, yet the
    // name is expected to be "Slides".
    board.paths = {"/home/ann/Report.pdf", "/home/ann/Slides/"};
    board.text = "Report.pdf";
    board.png = rgbaPng(2, 2);
    auto files = PastedFiles::read(board.items(dir), folder);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "Report.pdf");
    EXPECT_EQ(files[0].path, "/home/ann/Report.pdf");
    EXPECT_FALSE(files[0].pasted);
    EXPECT_EQ(files[1].name, "Slides");
    EXPECT_NE(files[0].id, files[1].id);
    // The board also holds text and a PNG, but references take precedence, so no copy is made and
    // the folder never appears.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PastedFilesTest, TextWinsOverAnImage) {
    Board board;
    board.text = "hello";
    board.png = rgbaPng(2, 2);
    EXPECT_TRUE(PastedFiles::read(board.items(dir), folder).empty());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(PastedFiles::read(Board{}.items(dir), folder).empty());
}

TEST_F(PastedFilesTest, AnImageIsSavedInAPrivateFolderOfItsOwn) {
    Board board;
    board.png = rgbaPng(3, 2);
    auto first = PastedFiles::read(board.items(dir), folder);
    auto second = PastedFiles::read(board.items(dir), folder);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    const fs::path path = first[0].path;
    EXPECT_EQ(first[0].name, "Pasted image.png");
    EXPECT_TRUE(first[0].pasted);
    EXPECT_EQ(path.parent_path().parent_path(), folder);
    // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens. removeStale recognises
    // copy folders by names of this shape.
    EXPECT_EQ(path.parent_path().filename().string().size(), 36u);
    // Both copies have the same file name, so separate parent folders keep the second paste from
    // replacing the first.
    EXPECT_NE(fs::path(second[0].path).parent_path(), path.parent_path());
    EXPECT_NE(first[0].id, path.parent_path().filename().string());
    // A PNG within the limits is stored byte for byte, not encoded again.
    EXPECT_EQ(readFile(path), board.png);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path.parent_path()), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(PastedFilesTest, ATiffBecomesAValidPng) {
    Board board;
    board.tiff = rgbTiff(dir, 5, 4);
    auto files = PastedFiles::read(board.items(dir), folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "Pasted image.png");
    auto bytes = readFile(files[0].path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(PastedImage::pngSize(*bytes), (PastedImage::Size{5, 4}));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()));
    // Set after the header is read, because begin_read fills in the format of the source.
    // PNG_IMAGE_SIZE depends on it: 5 x 4 pixels at 4 bytes give 80 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    // The last pixel shows that the data was decoded right to the end; the alpha of 255 is added,
    // as the TIFF has three samples a pixel.
    EXPECT_EQ((std::vector<uint8_t>(px.end() - 4, px.end())), (std::vector<uint8_t>{10, 20, 30, 255}));
}

TEST_F(PastedFilesTest, ImagesOverTheCapsOrNotImagesAreRefused) {
    // The byte cap comes first, then the pixel cap. 11 x 10 = 110 pixels is over 100, while the
    // padded 2 x 2 image breaks just the byte cap.
    PastedFiles::Limits limits{10'000, 100};
    struct Case {
        const char* name;
        std::optional<std::string> png, tiff;
    } cases[] = {
        {"png over the pixel cap", rgbaPng(11, 10), std::nullopt},
        {"png over the byte cap", rgbaPng(2, 2) + std::string(10'000, '\0'), std::nullopt},
        {"not a png", std::string("GIF89a....................."), std::nullopt},
        {"tiff over the pixel cap", std::nullopt, rgbTiff(dir, 20, 10)},
        {"broken tiff", std::nullopt, std::string("II*\0garbage", 11)},
    };
    for (const auto& c : cases) {
        Board board;
        board.png = c.png;
        board.tiff = c.tiff;
        EXPECT_EQ(PastedFiles::png(board.items(dir), limits), std::nullopt) << c.name;
        EXPECT_TRUE(PastedFiles::read(board.items(dir), folder, limits).empty()) << c.name;
    }
    // The item names a file that was never written, so an unreadable image must give an empty
    // result too.
    const std::vector<PasteboardItem> missing{{PasteboardItem::Kind::png, (dir / "gone.png").string()}};
    EXPECT_TRUE(PastedFiles::read(missing, folder, limits).empty());
    Board fits;
    fits.png = rgbaPng(10, 10);
    // Exactly 100 pixels is accepted: the pixel cap is inclusive.
    EXPECT_EQ(PastedFiles::read(fits.items(dir), folder, limits).size(), 1u);
}

TEST_F(PastedFilesTest, ALinkPlantedAsTheFolderIsNeverFollowed) {
    TempDir elsewhere;
    fs::create_symlink(elsewhere.path(), folder);
    Board board;
    board.png = rgbaPng(2, 2);
    EXPECT_TRUE(PastedFiles::read(board.items(dir), folder).empty());
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));

    // Nor is it cleaned through.
    const auto victim = elsewhere / "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    // The directory has a UUID-shaped name, so removeStale would take it for a copy folder if it
    // went through the link.
    fs::create_directory(victim);
    std::ofstream(victim / "Pasted image.png") << "keep";
    PastedFiles::removeStale(folder);
    EXPECT_TRUE(fs::exists(victim / "Pasted image.png"));
    EXPECT_TRUE(fs::is_symlink(folder));
}

TEST_F(PastedFilesTest, AFolderOfSomeoneElseIsRefused) {
    // Handing a folder to another owner takes root, so an ordinary run skips this test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    Board board;
    board.png = rgbaPng(2, 2);
    EXPECT_TRUE(PastedFiles::read(board.items(dir), folder).empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(PastedFilesTest, AFolderOfOursOpenToOthersIsTightened) {
    fs::create_directory(folder);
    // Sets mode 0777 explicitly, so the starting state doesn't depend on the umask.
    fs::permissions(folder, fs::perms::all);
    Board board;
    board.png = rgbaPng(2, 2);
    EXPECT_EQ(PastedFiles::read(board.items(dir), folder).size(), 1u);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(PastedFilesTest, DiscardDeletesOnlyCopiesThisProcessMade) {
    Board board;
    board.png = rgbaPng(2, 2);
    auto pasted = PastedFiles::read(board.items(dir), folder);
    ASSERT_EQ(pasted.size(), 1u);
    const auto user = dir / "mine.txt";
    std::ofstream(user) << "user file";
    // A stale copy from an earlier run, and paths that only claim to be copies.
    const auto stale = folder / "00000000-0000-4000-8000-000000000000";
    fs::create_directory(stale);
    std::ofstream(stale / "Pasted image.png") << "old";
    const auto outside = dir / "11111111-1111-4111-8111-111111111111";
    fs::create_directory(outside);
    std::ofstream(outside / "Pasted image.png") << "not ours";

    // Just the first entry may go. The others are an unflagged user file, a copy this process
    // didn't make, a path outside the folder, and one that begins with the folder but leaves it
    // through "..".
    PastedFiles::discard({pasted[0],
                          {"a", "mine.txt", user.string(), false},
                          {"b", "Pasted image.png", (stale / "Pasted image.png").string(), true},
                          {"c", "Pasted image.png", (outside / "Pasted image.png").string(), true},
                          {"d", "x", (folder / ".." / "mine.txt").string(), true}},
                         folder);
    EXPECT_FALSE(fs::exists(fs::path(pasted[0].path).parent_path()));
    EXPECT_TRUE(fs::exists(user));
    EXPECT_TRUE(fs::exists(stale / "Pasted image.png"));
    EXPECT_TRUE(fs::exists(outside / "Pasted image.png"));
}

TEST_F(PastedFilesTest, RemoveStaleDeletesCopyFoldersAndNothingElse) {
    PastedFiles::removeStale(folder);  // no folder: nothing happens
    EXPECT_FALSE(fs::exists(folder));

    Board board;
    board.png = rgbaPng(2, 2);
    auto pasted = PastedFiles::read(board.items(dir), folder);
    ASSERT_EQ(pasted.size(), 1u);
    // Unlike discard, this also removes a copy made by the running process, so it must not run
    // while pasted files are still needed.
    PastedFiles::removeStale(folder);
    EXPECT_FALSE(fs::exists(folder));  // empty afterwards, so gone

    pasted = PastedFiles::read(board.items(dir), folder);
    std::ofstream(folder / "notes.txt") << "keep";
    fs::create_directory(folder / "not-a-uuid");
    TempDir elsewhere;
    std::ofstream(elsewhere / "Pasted image.png") << "keep";
    // The link's name looks like a copy folder, but the file in its target has to survive.
    fs::create_directory_symlink(elsewhere.path(), folder / "22222222-2222-4222-8222-222222222222");
    PastedFiles::removeStale(folder);
    EXPECT_FALSE(fs::exists(fs::path(pasted[0].path).parent_path()));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_TRUE(fs::exists(folder / "not-a-uuid"));
    EXPECT_TRUE(fs::exists(elsewhere / "Pasted image.png"));
}

TEST_F(PastedFilesTest, TheFolderIsTheUsersOwn) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because setenv may invalidate the pointer from getenv; afterwards saved
    // serves just as a was-it-set flag.
    const std::string restore = saved ? saved : "";
    const auto runtime = dir / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(PastedFiles::folder(), runtime / "ZeltoPaste");
    // Readable by others, or not set: a folder named for the user in the
    // temporary directory.
    fs::permissions(runtime, fs::perms::all, fs::perm_options::replace);
    const auto fallback = fs::temp_directory_path() / ("ZeltoPaste-" + std::to_string(::geteuid()));
    // The same process now gets another answer, so folder() has to look at the variable and its
    // permissions on each call.
    EXPECT_EQ(PastedFiles::folder(), fallback);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(PastedFiles::folder(), fallback);
    if (saved) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

} // namespace
} // namespace zelto
