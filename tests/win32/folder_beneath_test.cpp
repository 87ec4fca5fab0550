/*
 * Checks FolderBeneath on Windows: every open, size, rename, unlink and folder creation goes by a
 * relative name and must stay below one held folder. Each table row builds a fresh Fixture with an
 * outside folder beside the held one, runs one Operation and compares its FolderResult, then
 * checks that the outside folder's fingerprint has not changed. Rows that need a link are skipped
 * when the Fixture could not make real symbolic links. The second test follows one file through
 * update in place, truncating write, fresh creation, rename over an existing name, length and
 * unlink.
 */
#include "platform/FolderBeneath.h"

#include <filesystem>
#include <functional>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/File.h"
#include "support/TempDir.h"

// The Windows twin of the folder held beneath, on the cases that Windows
// has: files, folders and names that leave the folder. Links are symbolic
// links and junctions there; the rows that need one run where this system
// makes them (Wine 8 does not, and says it did).

namespace {

namespace fs = std::filesystem;
using R = FolderResult;

// Lays out temp/outside/secret.txt beside temp/dl holding real.bin, a/b.bin and the folder
// dir.bin, plus, where possible, the file link x.des to secret.txt and the folder link sub to
// outside.
struct Fixture {
    TempDir temp;
    fs::path outside = temp.Path() / "outside";
    fs::path folder = temp.Path() / "dl";
    // True only when both links were made and each reads back as a reparse point.
    bool links = false;

    Fixture()
    {
        fs::create_directories(outside);
        fs::create_directories(folder / "a");
        fs::create_directory(folder / "dir.bin");
        temp.Write("outside/secret.txt", "secret");
        temp.Write("dl/real.bin", "real");
        temp.Write("dl/a/b.bin", "nested");
        // Success needs a non-zero return and a reparse point on the new entry; the last test is
        // needed because INVALID_FILE_ATTRIBUTES has every bit set and would pass the
        // reparse-point test by itself.
        const auto link = [](const fs::path& at, const fs::path& to, DWORD flags) {
            return ::CreateSymbolicLinkW(at.c_str(), to.c_str(),
                                         flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
                   (::GetFileAttributesW(at.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                   ::GetFileAttributesW(at.c_str()) != INVALID_FILE_ATTRIBUTES;
        };
        links = link(folder / "x.des", outside / "secret.txt", 0) &&
                link(folder / "sub", outside, SYMBOLIC_LINK_FLAG_DIRECTORY);
    }

    // Lists each name in outside followed by ';', then the size of secret.txt, e.g. "secret.txt;6"
    // while nothing was changed, so a new entry or a rewritten secret shows up as a different
    // string.
    std::string Outside() const
    {
        std::string names;
        for (const auto& entry : fs::directory_iterator(outside))
            names += entry.path().filename().string() + ";";
        return names + std::to_string(fs::file_size(outside / "secret.txt"));
    }
};

using Operation = std::function<FolderStatus(const FolderBeneath&)>;

// Turns an open member into an Operation so opens share the table with the other operations.
Operation Open(FolderStatus (FolderBeneath::*open)(const std::string&, File&) const, std::string name)
{
    return [open, name](const FolderBeneath& folder) {
        File file;
        const FolderStatus status = (folder.*open)(name, file);
        // A status that disagrees with the file's open state becomes IoError with marker -1, which
        // no row expects, so the row fails.
        if (status.Ok() != file.IsOpen())
            return FolderStatus{R::IoError, static_cast<FileError>(-1)};
        // Every open except OpenForReading must accept a 7-byte write at offset 0; marker -2 tells
        // that failure apart.
        if (file.IsOpen() && open != &FolderBeneath::OpenForReading && !file.WriteAt("written", 7, 0))
            return FolderStatus{R::IoError, static_cast<FileError>(-2)};
        return status;
    };
}

} // namespace

TEST(folder_beneath, every_operation_stays_inside_the_folder)
{
    using F = FolderBeneath;
    // These helpers capture names by value, so each row's Operation owns its strings.
    const auto lengthOf = [](std::string name) {
        return [name](const F& f) {
            std::uint64_t length = 0;
            return f.Length(name, length);
        };
    };
    const auto rename = [](std::string from, std::string to) {
        return [from, to](const F& f) { return f.Rename(from, to); };
    };
    const auto unlink = [](std::string name) { return [name](const F& f) { return f.Unlink(name); }; };
    const auto makeDirs = [](std::string name) { return [name](const F& f) { return f.MakeDirectoriesOf(name); }; };
    const struct {
        const char* name;
        Operation operation;
        FolderResult expected;
        bool needsLinks = false;
    } cases[] = {
        {"read file", Open(&F::OpenForReading, "real.bin"), R::Ok},
        {"read nested file", Open(&F::OpenForReading, "a/b.bin"), R::Ok},
        {"read missing", Open(&F::OpenForReading, "none.bin"), R::NotFound},
        {"read below a missing folder", Open(&F::OpenForReading, "no/b.bin"), R::NotFound},
        {"read folder", Open(&F::OpenForReading, "dir.bin"), R::NotRegular},
        {"read below a file", Open(&F::OpenForReading, "real.bin/x"), R::NotRegular},
        {"read parent", Open(&F::OpenForReading, "../outside/secret.txt"), R::Outside},
        {"read absolute", Open(&F::OpenForReading, "/windows/win.ini"), R::Outside},
        {"read backslash level", Open(&F::OpenForReading, "a\\..\\..\\outside\\secret.txt"), R::Outside},
        {"read drive", Open(&F::OpenForReading, "C:/windows/win.ini"), R::Outside},
        {"read stream", Open(&F::OpenForReading, "real.bin:hidden"), R::Outside},
        {"read dot", Open(&F::OpenForReading, "a/./b.bin"), R::Outside},
        {"read empty component", Open(&F::OpenForReading, "a//b.bin"), R::Outside},
        {"read empty", Open(&F::OpenForReading, ""), R::Outside},
        // Names Windows cannot hold: refused before any call, whatever a
        // handle-relative open would make of them.
        {"write device", Open(&F::OpenForWriting, "a/nul.txt"), R::Outside},
        {"write device folder", Open(&F::OpenForWriting, "COM1/b.bin"), R::Outside},
        {"write trailing dot", Open(&F::OpenForWriting, "real.bin."), R::Outside},
        {"write trailing space", Open(&F::OpenForWriting, "a /b.bin"), R::Outside},
        {"write forbidden character", Open(&F::OpenForWriting, "what?.bin"), R::Outside},
        {"make device folders", makeDirs("lpt1/x.bin"), R::Outside},
        {"rename onto a device", rename("real.bin", "con"), R::Outside},
        {"read link file", Open(&F::OpenForReading, "x.des"), R::Link, true},
        {"read through folder link", Open(&F::OpenForReading, "sub/secret.txt"), R::Link, true},
        {"write file", Open(&F::OpenForWriting, "real.bin"), R::Ok},
        {"write new nested", Open(&F::OpenForWriting, "a/new.bin"), R::Ok},
        {"write folder", Open(&F::OpenForWriting, "dir.bin"), R::NotRegular},
        {"write link file", Open(&F::OpenForWriting, "x.des"), R::Link, true},
        {"update link file", Open(&F::OpenForUpdate, "x.des"), R::Link, true},
        {"write through folder link", Open(&F::OpenForWriting, "sub/new.bin"), R::Link, true},
        {"fresh new", Open(&F::CreateFresh, "fresh.bin"), R::Ok},
        {"fresh taken", Open(&F::CreateFresh, "real.bin"), R::Exists},
        {"fresh taken by a link", Open(&F::CreateFresh, "x.des"), R::Link, true},
        {"length of file", lengthOf("a/b.bin"), R::Ok},
        {"length of folder", lengthOf("dir.bin"), R::NotRegular},
        {"length of link", lengthOf("x.des"), R::Link, true},
        {"make folders", makeDirs("m/n/o/file.bin"), R::Ok},
        {"make folders below a file", makeDirs("real.bin/x/y.bin"), R::NotRegular},
        {"make folders through a link", makeDirs("sub/x/y.bin"), R::Link, true},
        {"make folders outside", makeDirs("../x/y.bin"), R::Outside},
        {"rename file", rename("real.bin", "a/moved.bin"), R::Ok},
        {"rename over a folder", rename("a/b.bin", "dir.bin"), R::NotRegular},
        {"rename a link", rename("x.des", "y.bin"), R::Link, true},
        {"rename out", rename("a/b.bin", "../outside/b.bin"), R::Outside},
        {"unlink file", unlink("a/b.bin"), R::Ok},
        {"unlink folder", unlink("dir.bin"), R::NotRegular},
        {"unlink missing", unlink("none.bin"), R::NotFound},
    };
    // A fresh Fixture per row, because rows that write, rename or unlink change dl for any later
    // row.
    for (const auto& c : cases) {
        Fixture fixture;
        if (c.needsLinks && !fixture.links)
            continue; // this system makes no links
        const std::string before = fixture.Outside();
        // The folder is given with a trailing "/" here and without one in the test below.
        const FolderBeneath folder(fixture.folder.string() + "/");
        ASSERT_TRUE(folder.Status().Ok());
        EXPECT_EQ(c.operation(folder).result, c.expected) << c.name;
        // Even a row that is refused must leave outside exactly as it was.
        EXPECT_EQ(fixture.Outside(), before) << c.name << ": outside untouched";
    }
}

TEST(folder_beneath, operations_do_what_they_say)
{
    TempDir temp;
    // Ten bytes, so the partial update below can be checked byte for byte.
    temp.Write("dl/keep.bin", "0123456789");
    const FolderBeneath folder(temp.Folder() + "dl");
    ASSERT_TRUE(folder.Status().Ok());

    File file;
    ASSERT_TRUE(folder.OpenForUpdate("keep.bin", file).Ok());
    // Writing "ab" at offset 4 gives "0123ab6789", and the size stays 10.
    ASSERT_TRUE(file.WriteAt("ab", 2, 4));
    EXPECT_EQ(file.Size(), 10u) << "update keeps the bytes";
    file.Close();
    EXPECT_EQ(ReadFileText(temp.Path() / "dl" / "keep.bin"), "0123ab6789");

    // The same file opened for writing drops to 0 bytes.
    ASSERT_TRUE(folder.OpenForWriting("keep.bin", file).Ok());
    EXPECT_EQ(file.Size(), 0u) << "writing empties";
    file.Close();

    // Only the folders x and x/y are made; z.bin itself must not exist yet.
    ASSERT_TRUE(folder.MakeDirectoriesOf("x/y/z.bin").Ok());
    EXPECT_TRUE(fs::is_directory(temp.Path() / "dl" / "x" / "y"));
    EXPECT_FALSE(fs::exists(temp.Path() / "dl" / "x" / "y" / "z.bin"));
    ASSERT_TRUE(folder.CreateFresh("x/y/z.bin", file).Ok());
    ASSERT_TRUE(file.WriteAt("zz", 2, 0));
    file.Close();
    // Replaces the now empty keep.bin with the 2-byte file, so the length read next is 2 and the
    // source name is gone.
    ASSERT_TRUE(folder.Rename("x/y/z.bin", "keep.bin").Ok()) << "replaces what is there";
    std::uint64_t length = 0;
    ASSERT_TRUE(folder.Length("keep.bin", length).Ok());
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(folder.Exists("x/y/z.bin").result, R::NotFound);
    ASSERT_TRUE(folder.Unlink("keep.bin").Ok());
    EXPECT_FALSE(fs::exists(temp.Path() / "dl" / "keep.bin"));

    // A folder that does not exist is reported in Status as NotFound.
    EXPECT_EQ(FolderBeneath(temp.Folder() + "none").Status().result, R::NotFound);
    // On this build UsesOpenat2 is expected to report false.
    EXPECT_EQ(FolderBeneath(temp.Folder() + "dl/").UsesOpenat2(), false);
}
