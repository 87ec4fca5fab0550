/*
 * Exercises FolderBeneath, which opens, creates, renames, unlinks and measures files by names
 * relative to one folder. The folder is planted with links into a sibling folder, a dangling link,
 * a folder link, a folder and a FIFO. A table pairs each operation with the FolderResult it must
 * return. RunTable builds a fresh planted folder for each case, runs it under a given resolve
 * mode, and checks that the sibling folder kept its one unchanged file. Further tests cover a
 * folder given as a link, folders refused at construction, open modes, and held folders across a
 * swap or a removal.
 */
#include "platform/FolderBeneath.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Content of the only file outside, compared after each case, so a write that went through a link
// shows up as changed text.
const std::string kSecret = "secret";

// The descriptor under a File: these tests look at it as POSIX sees it.
int Fd(const File& file)
{
    // The native handle is taken as a POSIX descriptor so that fcntl, read and write can inspect
    // it directly.
    return static_cast<int>(file.NativeHandle());
}

// A download folder dl/ beside a folder outside/ holding one file, with the
// traps a hostile list or a local user could plant in dl/.
struct PlantedFolder {
    TempDir temp;
    // These must stay declared after temp: members initialise in declaration order, and both paths
    // read temp.Path().
    fs::path outside = temp.Path() / "outside";
    fs::path folder = temp.Path() / "dl";

    PlantedFolder()
    {
        temp.Write("outside/secret.txt", kSecret);
        // real.bin holds the four bytes "data", the length the folder-link test expects.
        temp.Write("dl/real.bin", "data");
        temp.Write("dl/a/b.bin", "deep");
        // The .des and .tmp names are the side and partial file names a download uses; both point
        // at the secret, so following them would read or overwrite it.
        fs::create_symlink(outside / "secret.txt", folder / "x.des");
        fs::create_symlink(outside / "secret.txt", folder / "x.tmp");
        // Points at a name that does not exist yet: a create that followed it would make a new
        // file in outside, which ExpectOutsideUntouched would count.
        fs::create_symlink(outside / "nothing-yet", folder / "dangling.tmp");
        // Every path beginning with sub/ would lead into outside if followed.
        fs::create_directory_symlink(outside, folder / "sub");
        fs::create_directory(folder / "dir.bin");
        // A blocking open of a FIFO for reading waits for a writer, so an operation that opened it
        // would hang the test rather than fail it.
        EXPECT_EQ(::mkfifo((folder / "fifo.bin").c_str(), 0666), 0);
    }

    // Outside is as it was: the one file, unchanged, nothing added.
    void ExpectOutsideUntouched(const std::string& label) const
    {
        // Names go into a set, so an extra file created outside fails the comparison, not only a
        // changed secret.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"secret.txt"})) << label;
        EXPECT_EQ(ReadFileText(outside / "secret.txt"), kSecret) << label;
    }
};

using Operation = std::function<FolderStatus(const FolderBeneath&)>;

// Turns an open member function into an Operation; name and write are captured by value because
// the lambda outlives this call.
Operation Open(FolderStatus (FolderBeneath::*open)(const std::string&, File&) const, std::string name,
               std::string write = "written")
{
    return [=](const FolderBeneath& folder) {
        File fd;
        const auto status = (folder.*open)(name, fd);
        // A handle is open exactly when the status is Ok, so no refusal leaves a descriptor
        // behind.
        EXPECT_EQ(fd.IsOpen(), status.Ok()) << name;
        // Whatever was opened takes a write where it may: it must be inside.
        if (fd.IsOpen() && open != &FolderBeneath::OpenForReading) {
            EXPECT_TRUE(fd.WriteAt(write.data(), write.size(), 0));
        }
        return status;
    };
}

struct OperationCase {
    const char* label;
    Operation operation;
    FolderResult expected;
};

std::vector<OperationCase> Cases()
{
    // Only the status is compared; the length read is thrown away.
    const auto lengthOf = [](std::string name) {
        return [=](const FolderBeneath& folder) {
            std::uint64_t length = 0;
            return folder.Length(name, length);
        };
    };
    const auto rename = [](std::string from, std::string to) {
        return [=](const FolderBeneath& folder) { return folder.Rename(from, to); };
    };
    const auto unlink = [](std::string name) {
        return [=](const FolderBeneath& folder) { return folder.Unlink(name); };
    };
    const auto makeDirs = [](std::string name) {
        return [=](const FolderBeneath& folder) { return folder.MakeDirectoriesOf(name); };
    };
    const auto exists = [](std::string name) {
        return [=](const FolderBeneath& folder) { return folder.Exists(name); };
    };
    using R = FolderResult;
    using F = FolderBeneath;
    // Rules the table pins down: names with '..', '.', an empty component, a leading slash or
    // nothing at all are Outside. A link anywhere on the path is Link, dangling or not. A FIFO, a
    // folder, or a file used as a folder is NotRegular. Renaming onto a link and unlinking a link
    // act on the link itself and succeed. CreateFresh over an existing file is Exists.
    return {
        {"read file", Open(&F::OpenForReading, "real.bin"), R::Ok},
        {"read nested file", Open(&F::OpenForReading, "a/b.bin"), R::Ok},
        {"read missing", Open(&F::OpenForReading, "none.bin"), R::NotFound},
        {"read link file", Open(&F::OpenForReading, "x.des"), R::Link},
        {"read through folder link", Open(&F::OpenForReading, "sub/secret.txt"), R::Link},
        {"read fifo", Open(&F::OpenForReading, "fifo.bin"), R::NotRegular},
        {"read folder", Open(&F::OpenForReading, "dir.bin"), R::NotRegular},
        {"read below a file", Open(&F::OpenForReading, "real.bin/x"), R::NotRegular},
        {"read parent", Open(&F::OpenForReading, "../outside/secret.txt"), R::Outside},
        {"read absolute", Open(&F::OpenForReading, "/etc/hostname"), R::Outside},
        {"read dot", Open(&F::OpenForReading, "a/./b.bin"), R::Outside},
        {"read empty component", Open(&F::OpenForReading, "a//b.bin"), R::Outside},
        {"read empty", Open(&F::OpenForReading, ""), R::Outside},
        {"write file", Open(&F::OpenForWriting, "real.bin"), R::Ok},
        {"write new", Open(&F::OpenForWriting, "a/new.bin"), R::Ok},
        {"write link", Open(&F::OpenForWriting, "x.tmp"), R::Link},
        {"write dangling link", Open(&F::OpenForWriting, "dangling.tmp"), R::Link},
        {"write through folder link", Open(&F::OpenForWriting, "sub/secret.txt"), R::Link},
        {"write new through folder link", Open(&F::OpenForWriting, "sub/new.bin"), R::Link},
        {"write fifo", Open(&F::OpenForWriting, "fifo.bin"), R::NotRegular},
        {"write folder", Open(&F::OpenForWriting, "dir.bin"), R::NotRegular},
        {"write parent", Open(&F::OpenForWriting, "../outside/secret.txt"), R::Outside},
        {"update file", Open(&F::OpenForUpdate, "real.bin"), R::Ok},
        {"update link", Open(&F::OpenForUpdate, "x.tmp"), R::Link},
        {"update fifo", Open(&F::OpenForUpdate, "fifo.bin"), R::NotRegular},
        {"update through folder link", Open(&F::OpenForUpdate, "sub/secret.txt"), R::Link},
        {"fresh new", Open(&F::CreateFresh, "list.copy"), R::Ok},
        {"fresh over file", Open(&F::CreateFresh, "real.bin"), R::Exists},
        {"fresh over link", Open(&F::CreateFresh, "x.des"), R::Link},
        {"fresh over dangling link", Open(&F::CreateFresh, "dangling.tmp"), R::Link},
        {"fresh through folder link", Open(&F::CreateFresh, "sub/list.copy"), R::Link},
        {"dirs new", makeDirs("n1/n2/f.bin"), R::Ok},
        {"dirs existing", makeDirs("a/f.bin"), R::Ok},
        {"dirs through folder link", makeDirs("sub/deeper/f.bin"), R::Link},
        {"dirs below a file", makeDirs("real.bin/d/f.bin"), R::NotRegular},
        {"dirs parent", makeDirs("../escape/f.bin"), R::Outside},
        {"rename file", rename("real.bin", "a/moved.bin"), R::Ok},
        {"rename over link", rename("real.bin", "x.des"), R::Ok},
        {"rename link", rename("x.tmp", "taken.bin"), R::Link},
        {"rename into folder link", rename("real.bin", "sub/moved.bin"), R::Link},
        {"rename fifo", rename("fifo.bin", "f.bin"), R::NotRegular},
        {"rename onto folder", rename("real.bin", "dir.bin"), R::NotRegular},
        {"rename missing", rename("none.bin", "f.bin"), R::NotFound},
        {"unlink file", unlink("real.bin"), R::Ok},
        {"unlink link itself", unlink("x.des"), R::Ok},
        {"unlink through folder link", unlink("sub/secret.txt"), R::Link},
        {"unlink folder", unlink("dir.bin"), R::NotRegular},
        {"unlink parent", unlink("../outside/secret.txt"), R::Outside},
        {"length file", lengthOf("real.bin"), R::Ok},
        {"length link", lengthOf("x.des"), R::Link},
        {"length fifo", lengthOf("fifo.bin"), R::NotRegular},
        {"length through folder link", lengthOf("sub/secret.txt"), R::Link},
        {"exists file", exists("a/b.bin"), R::Ok},
        {"exists missing", exists("a/none.bin"), R::NotFound},
        {"exists missing folder", exists("none/b.bin"), R::NotFound},
        {"exists link", exists("x.tmp"), R::Link},
        {"exists folder", exists("dir.bin"), R::NotRegular},
    };
}

void RunTable(FolderBeneath::Resolve resolve)
{
    for (const auto& c : Cases()) {
        // A new planted folder for each case, since renames, unlinks and writes change dl and
        // would skew the cases after them.
        PlantedFolder planted;
        const FolderBeneath folder(planted.folder.string(), resolve);
        ASSERT_TRUE(folder.Status().Ok());
        EXPECT_EQ(c.operation(folder).result, c.expected) << c.label;
        // Checked for passing cases too: an Ok result must still leave outside as it was.
        planted.ExpectOutsideUntouched(c.label);
    }
}

} // namespace

TEST(folder_beneath, every_operation_stays_inside_the_folder_with_openat2_where_present)
{
    // The same table runs under Auto here and under ComponentWalk below, so both resolution paths
    // meet every case.
    RunTable(FolderBeneath::Resolve::Auto);
}

TEST(folder_beneath, every_operation_stays_inside_the_folder_with_the_component_walk)
{
    RunTable(FolderBeneath::Resolve::ComponentWalk);
}

TEST(folder_beneath, folder_that_is_a_link_is_followed_once)
{
    PlantedFolder planted;
    const auto link = planted.temp.Path() / "dl-link";
    fs::create_directory_symlink(planted.folder, link);
    // Only the folder's own path is followed through the link; links below it are still refused,
    // as sub/secret.txt shows.
    const FolderBeneath folder(link.string() + "/");
    ASSERT_TRUE(folder.Status().Ok());
    std::uint64_t length = 0;
    EXPECT_TRUE(folder.Length("real.bin", length).Ok());
    // Four, the length of "data".
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(folder.Length("sub/secret.txt", length).result, FolderResult::Link);
}

TEST(folder_beneath, missing_folder_or_file_as_folder_is_refused_at_open)
{
    PlantedFolder planted;
    // A missing folder is refused at construction as NotFound, and a regular file given as the
    // folder as NotRegular.
    EXPECT_EQ(FolderBeneath((planted.temp.Path() / "none").string()).Status().result, FolderResult::NotFound);
    const FolderBeneath file((planted.folder / "real.bin").string());
    EXPECT_EQ(file.Status().result, FolderResult::NotRegular);
    File fd;
    // An object whose folder was refused returns that refusal from later operations.
    EXPECT_EQ(file.OpenForReading("x", fd).result, FolderResult::NotRegular);
}

TEST(folder_beneath, opened_files_block_again_and_write_truncate_and_update_as_asked)
{
    PlantedFolder planted;
    const FolderBeneath folder(planted.folder.string());
    {
        File fd;
        ASSERT_TRUE(folder.OpenForWriting("real.bin", fd).Ok());
        // Opened handles come back in blocking mode, with O_NONBLOCK clear.
        EXPECT_EQ(::fcntl(Fd(fd), F_GETFL) & O_NONBLOCK, 0);
        // OpenForWriting truncated the file, so "data" is gone and the two bytes written leave
        // "ab".
        EXPECT_EQ(::write(Fd(fd), "ab", 2), 2);
    }
    EXPECT_EQ(ReadFileText(planted.folder / "real.bin"), "ab");
    {
        File fd;
        ASSERT_TRUE(folder.OpenForUpdate("real.bin", fd).Ok());
        EXPECT_EQ(::fcntl(Fd(fd), F_GETFL) & O_NONBLOCK, 0);
        // OpenForUpdate keeps the two bytes, so WriteAt at offset 2 appends and the file reads
        // "abcd".
        EXPECT_EQ(fd.Size(), 2u); // kept as it was
        EXPECT_TRUE(fd.WriteAt("cd", 2, 2));
    }
    EXPECT_EQ(ReadFileText(planted.folder / "real.bin"), "abcd");
    {
        File fd;
        ASSERT_TRUE(folder.OpenForReading("real.bin", fd).Ok());
        char buffer[8] = {};
        // The buffer has room for 8 bytes but the file holds 4, so the read returns 4.
        EXPECT_EQ(::read(Fd(fd), buffer, sizeof buffer), 4);
        EXPECT_EQ(std::string(buffer, 4), "abcd");
    }
    // A refused write leaves the link's target, and the link, as they were.
    File fd;
    EXPECT_EQ(folder.OpenForWriting("x.tmp", fd).result, FolderResult::Link);
    // The refused open left the link in place rather than replacing or removing it.
    EXPECT_TRUE(fs::is_symlink(planted.folder / "x.tmp"));
    planted.ExpectOutsideUntouched("after writes");
}

TEST(folder_beneath, made_folders_rename_and_unlink_work_below_the_folder)
{
    PlantedFolder planted;
    const FolderBeneath folder(planted.folder.string());
    // Only the parent folders of the name are made; f.bin itself is not created.
    ASSERT_TRUE(folder.MakeDirectoriesOf("n1/n2/f.bin").Ok());
    EXPECT_TRUE(fs::is_directory(planted.folder / "n1" / "n2"));
    EXPECT_FALSE(fs::exists(planted.folder / "n1" / "n2" / "f.bin"));
    ASSERT_TRUE(folder.Rename("real.bin", "n1/n2/f.bin").Ok());
    EXPECT_EQ(ReadFileText(planted.folder / "n1" / "n2" / "f.bin"), "data");
    EXPECT_FALSE(fs::exists(planted.folder / "real.bin"));
    // Renaming over a planted link replaces the link, not its target.
    ASSERT_TRUE(folder.Rename("n1/n2/f.bin", "x.des").Ok());
    // The renamed file replaced the link itself, so outside still holds the secret.
    EXPECT_FALSE(fs::is_symlink(planted.folder / "x.des"));
    EXPECT_EQ(ReadFileText(planted.folder / "x.des"), "data");
    ASSERT_TRUE(folder.Unlink("x.tmp").Ok());
    // symlink_status looks at the link itself; plain exists would follow x.tmp to the secret and
    // report true.
    EXPECT_FALSE(fs::exists(fs::symlink_status(planted.folder / "x.tmp")));
    // A second unlink of the same name finds nothing and returns NotFound.
    EXPECT_EQ(folder.Unlink("x.tmp").result, FolderResult::NotFound);
    planted.ExpectOutsideUntouched("after renames");
}

// Folders are resolved once and held: a folder swapped for a link after
// that keeps taking the files (nothing reaches the link's target), and a
// folder removed meanwhile is resolved, and made, again.
TEST(folder_beneath, held_folders_ignore_a_swap_for_a_link_and_are_made_again_when_removed)
{
    for (const auto resolve : {FolderBeneath::Resolve::Auto, FolderBeneath::Resolve::ComponentWalk}) {
        PlantedFolder planted;
        const FolderBeneath folder(planted.folder.string(), resolve);
        ASSERT_TRUE(folder.MakeDirectoriesOf("held/deep/f.bin").Ok());
        File fd;
        // This open resolves held/deep and the object keeps it; assigning an empty File closes the
        // handle.
        ASSERT_TRUE(folder.OpenForWriting("held/deep/first.bin", fd).Ok());
        fd = File();

        // held is moved away after it was resolved, and a link to outside is put in its place.
        fs::rename(planted.folder / "held", planted.folder / "moved");
        fs::create_directory_symlink(planted.outside, planted.folder / "held");
        ASSERT_TRUE(folder.MakeDirectoriesOf("held/deep/f.bin").Ok());
        ASSERT_TRUE(folder.CreateFresh("held/deep/second.bin", fd).Ok());
        fd = File();
        // The held folder is the renamed one, so the file lands under moved, not through the link.
        EXPECT_TRUE(fs::exists(planted.folder / "moved" / "deep" / "second.bin"));
        planted.ExpectOutsideUntouched("after the swap");
        // A new object resolves the names as they stand now.
        const FolderBeneath fresh(planted.folder.string(), resolve);
        // A new object resolves held afresh and meets the link.
        EXPECT_EQ(fresh.OpenForWriting("held/deep/third.bin", fd).result, FolderResult::Link);

        fs::remove(planted.folder / "held");
        fs::remove_all(planted.folder / "moved");
        // With the held folder deleted, the old object reports NotFound.
        EXPECT_EQ(folder.OpenForWriting("held/deep/third.bin", fd).result, FolderResult::NotFound);
        // MakeDirectoriesOf makes held/deep again, and the next open resolves the new folder.
        ASSERT_TRUE(folder.MakeDirectoriesOf("held/deep/third.bin").Ok());
        ASSERT_TRUE(folder.OpenForWriting("held/deep/third.bin", fd).Ok());
        EXPECT_TRUE(fs::exists(planted.folder / "held" / "deep" / "third.bin"));
        planted.ExpectOutsideUntouched("after the removal");
    }
}
