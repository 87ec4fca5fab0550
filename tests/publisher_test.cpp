/*
 * Runs the publisher program against temporary game folders and checks the lists it writes.
 * update.txt has a three-line head (status, version, base URL) followed by one name,digest,size
 * line per game file, and setup.txt holds the installer name. Large files can also get block maps
 * beside them, and the lists can be signed with minisign. Each test writes files into a TempDir
 * and runs the publisher with shell-quoted arguments. It then reads the results back with the list
 * readers from ServerLists. Exit status 2 marks a refused argument and 1 a problem found in the
 * folder, installer or key; the refusal tests also check that no update.txt appears.
 */
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "planning/BlockMap.h"
#include "planning/Md5.h"
#include "planning/Minisign.h"
#include "planning/ServerLists.h"
#include "support/MinisignTool.h"
#include "support/RunPublisher.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

// Wraps text in single quotes for the shell and turns each quote inside into '\'' (close, escaped
// quote, reopen). So a path such as a'b becomes 'a'\''b' and reaches the publisher as one
// argument, spaces and all.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the publisher with the arguments and returns its exit status.
int Publish(const std::string& arguments)
{
    return RunPublisher(arguments);
}

} // namespace

TEST(publisher, lists_every_file_below_the_folder_in_a_stable_order_with_lowercase_digests)
{
    TempDir dir;
    dir.Write("setup/install.sh", "#!/bin/sh\n");
    dir.Write("data/b/level2.pak", std::string(70000, 'z'));
    dir.Write("data/a.pak", "alpha");
    dir.Write("readme", "");
    const std::string folder = Quote(dir.Path().string());

    // The base URL is given without its trailing slash and the version holds a space; the head
    // read below shows the slash added and the quoted version kept whole.
    ASSERT_EQ(Publish("--base-url http://127.0.0.1:9/game --installer setup/install.sh --game-version '2.0 beta' " +
                      folder),
              0);
    const std::string firstUpdate = ReadFileText(dir.Path() / "update.txt");
    // The installer argument used a forward slash, but setup.txt holds it with a backslash and
    // ends it with one LF.
    EXPECT_EQ(ReadFileText(dir.Path() / "setup.txt"), "setup\\install.sh\n");

    std::istringstream in(firstUpdate);
    // ReadUpdateListHead leaves the stream at the first file line, so ReadFileLines reads on from
    // there.
    const UpdateListHead head = ReadUpdateListHead(in);
    EXPECT_TRUE(head.Available());
    EXPECT_EQ(head.version, "2.0 beta");
    EXPECT_EQ(head.baseUrl, "http://127.0.0.1:9/game/");
    const auto files = ReadFileLines(in);
    struct Expected {
        std::string name;
        std::string md5;
        std::uint64_t size;
    };
    // Lines come sorted by listed name: "data\a.pak" sorts before "data\b\level2.pak" because a <
    // b. The empty readme still gets a line, with size 0.
    const std::vector<Expected> expected = {
        {"data\\a.pak", Md5Of("alpha"), 5},
        {"data\\b\\level2.pak", Md5Of(std::string(70000, 'z')), 70000},
        {"readme", Md5Of(""), 0},
        {"setup\\install.sh", Md5Of("#!/bin/sh\n"), 10},
    };
    ASSERT_EQ(files.size(), expected.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].name, expected[i].name);
        // The digest array has no terminator, so exactly its 32 bytes are compared with the
        // lowercase text from Md5Of.
        EXPECT_EQ(std::string(files[i].md5.data(), 32), expected[i].md5);
    }
    // Each line carries the file's size after its digest, as the checked
    // reader takes it.
    std::istringstream checked(firstUpdate);
    UpdateList list;
    // An empty optional means the strict reader found no bad line; only then are the sizes it kept
    // compared.
    ASSERT_FALSE(ReadUpdateList(checked, list).has_value());
    ASSERT_EQ(list.files.size(), expected.size());
    for (std::size_t i = 0; i < list.files.size(); ++i)
        EXPECT_EQ(list.files[i].size, std::optional<std::uint64_t>(expected[i].size)) << expected[i].name;

    // Publishing again leaves its own lists out and gives the same bytes;
    // --version with a value is the earlier spelling of --game-version.
    ASSERT_EQ(Publish("--base-url http://127.0.0.1:9/game --installer setup/install.sh --version '2.0 beta' " +
                      folder),
              0);
    EXPECT_EQ(ReadFileText(dir.Path() / "update.txt"), firstUpdate);

    // Here the installer already has a backslash and the base URL its slash. --maintenance turns
    // the status off and leaves the version line empty, while the base URL stays as given.
    ASSERT_EQ(Publish("--base-url http://127.0.0.1:9/game/ --installer 'setup\\install.sh' --maintenance " + folder),
              0);
    std::istringstream maintenance(ReadFileText(dir.Path() / "update.txt"));
    const UpdateListHead closed = ReadUpdateListHead(maintenance);
    EXPECT_FALSE(closed.Available());
    EXPECT_EQ(closed.version, "");
    EXPECT_EQ(closed.baseUrl, "http://127.0.0.1:9/game/");
}

TEST(publisher, writes_block_maps_beside_big_files_that_are_never_listed)
{
    TempDir dir;
    const std::string big = RandomBytes(5000, 3);
    dir.Write("run.sh", "x");
    dir.Write("data/big.pak", big);
    dir.Write("data/small.pak", RandomBytes(4999, 4));
    const std::string folder = Quote(dir.Path().string());
    // The 5000-byte threshold together with the 5000-byte big.pak shows that the threshold is
    // inclusive; small.pak at 4999 bytes stays below it.
    const std::string maps = "--block-map-threshold 5000 --block-size 1024 ";
    const std::filesystem::path mapPath = dir.Path() / "data" / "big.pak.blockmap";

    ASSERT_EQ(Publish("--base-url http://h/ --installer run.sh " + maps + folder), 0);
    const std::string first = ReadFileText(dir.Path() / "update.txt");
    // With no --game-version the second line is empty. Only the mapped file's line carries the
    // fourth field map, and the list never names big.pak.blockmap itself.
    EXPECT_EQ(first, "1\n\nhttp://h/\n"
                     "data\\big.pak," + Md5Of(big) + ",5000,map\n"
                     "data\\small.pak," + Md5Of(RandomBytes(4999, 4)) + ",4999\n"
                     "run.sh," + Md5Of("x") + ",1\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "data" / "small.pak.blockmap"));
    std::array<char, 32> md5{};
    const std::string digest = Md5Of(big);
    // The map parser checks the map against the file's size and digest, so the 32 digest
    // characters are copied into the fixed array it takes.
    std::copy(digest.begin(), digest.end(), md5.begin());
    BlockMap map;
    ASSERT_EQ(ParseBlockMap(ReadFileText(mapPath), big.size(), md5, map), BlockMapFault::None);
    EXPECT_EQ(map.blockSize, 1024u);
    // 5000 bytes in 1024-byte blocks gives four full blocks and a last one of 904 bytes, so five
    // entries.
    EXPECT_EQ(map.blocks.size(), 5u);

    // A second publish leaves the map out of the list and writes it again.
    ASSERT_EQ(Publish("--base-url http://h/ --installer run.sh " + maps + folder), 0);
    EXPECT_EQ(ReadFileText(dir.Path() / "update.txt"), first);

    // Without maps the lines carry no marker; the folder's old map is still
    // no game file.
    ASSERT_EQ(Publish("--base-url http://h/ --installer run.sh --no-block-maps " + maps + folder), 0);
    // The map written by the first run is still on disk, yet neither the marker nor its name
    // appears in the list.
    EXPECT_EQ(ReadFileText(dir.Path() / "update.txt").find(",map"), std::string::npos);
    EXPECT_EQ(ReadFileText(dir.Path() / "update.txt").find("blockmap"), std::string::npos);

    // Below the default threshold nothing gets a map.
    TempDir plain;
    plain.Write("run.sh", "x");
    plain.Write("big.pak", big);
    ASSERT_EQ(Publish("--base-url http://h/ --installer run.sh " + Quote(plain.Path().string())), 0);
    // The same 5000-byte file gets no map when no threshold is given, so the default lies above
    // 5000 bytes.
    EXPECT_FALSE(std::filesystem::exists(plain.Path() / "big.pak.blockmap"));

    // A game file that only bears a map's name is listed, and never
    // overwritten by a map.
    TempDir clash;
    clash.Write("run.sh", "x");
    clash.Write("big.pak", big);
    clash.Write("big.pak.blockmap", "a game's own file");
    // With maps on, the publisher would have to write its map over a game file of that name, so it
    // exits with 1 and the file keeps its bytes.
    EXPECT_EQ(Publish("--base-url http://h/ --installer run.sh " + maps + Quote(clash.Path().string())), 1);
    EXPECT_EQ(ReadFileText(clash.Path() / "big.pak.blockmap"), "a game's own file");
    ASSERT_EQ(Publish("--base-url http://h/ --installer run.sh --no-block-maps " + Quote(clash.Path().string())), 0);
    // With maps off, the same file is an ordinary game file and is listed like any other.
    EXPECT_NE(ReadFileText(clash.Path() / "update.txt").find("big.pak.blockmap,"), std::string::npos);
}

TEST(publisher, refuses_what_the_lists_cannot_carry)
{
    TempDir dir;
    dir.Write("run.sh", "x");
    const std::string folder = Quote(dir.Path().string());
    TempDir commas;
    commas.Write("run.sh", "x");
    commas.Write("a,b.dat", "y");

    struct Case {
        const char* name;
        std::string arguments;
        int status;
    };
    // Status 2 marks an argument refused as given: a missing option or value, an unknown option,
    // an installer path leaving the folder, a block size that is not a power of two of at least
    // 1024, or a threshold that is not a plain number. Status 1 marks what is found on disk: a
    // missing installer or folder, or a name holding a comma, which the comma-separated lines
    // cannot carry.
    const Case cases[] = {
        {"no folder", "--base-url http://h/ --installer run.sh", 2},
        {"no base url", "--installer run.sh " + folder, 2},
        {"no installer", "--base-url http://h/ " + folder, 2},
        {"unknown option", "--base-url http://h/ --installer run.sh --fast " + folder, 2},
        {"version line without its text", "--base-url http://h/ --installer run.sh " + folder + " --game-version", 2},
        {"earlier spelling without its text", "--base-url http://h/ --installer run.sh " + folder + " --version", 2},
        {"installer outside", "--base-url http://h/ --installer ../run.sh " + folder, 2},
        {"installer missing", "--base-url http://h/ --installer setup.exe " + folder, 1},
        {"folder missing", "--base-url http://h/ --installer run.sh " + folder + "/nothing", 1},
        {"name with a comma", "--base-url http://h/ --installer run.sh " + Quote(commas.Path().string()), 1},
        {"block size not a power of two", "--base-url http://h/ --installer run.sh --block-size 3000 " + folder, 2},
        {"block size below 1024", "--base-url http://h/ --installer run.sh --block-size 512 " + folder, 2},
        {"threshold not a number", "--base-url http://h/ --installer run.sh --block-map-threshold 4M " + folder, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Publish(c.arguments), c.status) << c.name;
        // Whatever the status, neither folder may gain an update.txt.
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "update.txt")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(commas.Path() / "update.txt")) << c.name;
    }
}

// A folder holding a name Windows cannot hold gives no lists: the
// downloader would refuse them, and a Windows machine could not install them.
TEST(publisher, refuses_names_windows_cannot_hold_and_says_why)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows holds no such names to publish";
#endif
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"nul.txt", "device name"},
        {"sub/com1.tar.gz", "device name"},
        {"readme.", "ends in a dot or a space"},
        {"sub /a.bin", "ends in a dot or a space"},
        {"a.bin:x", "stream"},
        {"what?.bin", "forbids"},
    };
    // Each case gets its own folder, so one bad name cannot hide another. The second argument to
    // RunPublisher names the file that collects the publisher's error text, which must quote the
    // file and give the reason.
    for (const auto& c : cases) {
        TempDir dir;
        dir.Write("run.sh", "x");
        dir.Write(c.file, "y");
        const std::string errors = (dir.Path() / "errors.txt").string();
        EXPECT_EQ(RunPublisher("--base-url http://h/ --installer run.sh " + Quote(dir.Path().string()), errors), 1)
            << c.file;
        const std::string said = ReadFileText(errors);
        EXPECT_NE(said.find(c.file), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "update.txt")) << c.file;
    }
    TempDir dir;
    dir.Write("con.exe", "x");
    // An installer named after a device is refused as an argument, with status 2, whereas a game
    // file with such a name fails with 1.
    EXPECT_EQ(Publish("--base-url http://h/ --installer con.exe " + Quote(dir.Path().string())), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "update.txt"));
}

namespace {

// The seq:N of a list's signature as our check reads it; ~0 when refused.
std::uint64_t VerifiedSequence(const std::filesystem::path& dir, const std::string& list, const StockKeyPair& pair)
{
    const auto key = ParsePublicKey(pair.publicKeyLine);
    // The all-ones value stands for refusal; it cannot match the small sequence numbers or the
    // Unix times the tests expect.
    if (!key)
        return ~std::uint64_t{0};
    const ListSignatureResult result =
        VerifyListSignature(ReadFileText(dir / list), ReadFileText(dir / (list + ".minisig")), *key);
    return result.check == SignatureCheck::Ok ? result.sequence : ~std::uint64_t{0};
}

int StockVerify(const std::filesystem::path& dir, const std::string& list, const StockKeyPair& pair)
{
    // Checks with the minisign command itself rather than the project's verifier. -V with -m looks
    // for the .minisig file beside the list and exits with 0 when it accepts.
    return RunShell("minisign -V -p " + ShellQuote(pair.publicKeyPath) + " -m " + ShellQuote((dir / list).string()));
}

} // namespace

TEST(publisher_signing, signs_both_lists_so_that_stock_minisign_accepts_them)
{
    // The minisign command is needed both to make the key pair and to check signatures, so without
    // it the test is skipped.
    if (!HaveMinisign())
        GTEST_SKIP() << kMinisignMissing;
    TempDir keys;
    const StockKeyPair pair = MakeStockKeyPair(keys, "operator");
    ASSERT_FALSE(pair.publicKeyLine.empty());
    TempDir dir;
    dir.Write("setup/install.sh", "#!/bin/sh\n");
    dir.Write("data.pak", "alpha");
    const std::string arguments =
        "--base-url http://127.0.0.1:9/game/ --installer setup/install.sh --sign " + Quote(pair.secretKeyPath) + " ";

    // --seq fixes the sequence number carried in each signature, so both lists can be checked for
    // 42.
    ASSERT_EQ(Publish(arguments + "--seq 42 " + Quote(dir.Path().string())), 0);
    for (const char* list : {"update.txt", "setup.txt"}) {
        EXPECT_EQ(StockVerify(dir.Path(), list, pair), 0) << list;
        EXPECT_EQ(VerifiedSequence(dir.Path(), list, pair), 42u) << list;
        // The signature text names its own list as file:<name>, which ties each signature to one
        // file name.
        EXPECT_NE(ReadFileText(dir.Path() / (std::string(list) + ".minisig")).find("file:" + std::string(list)),
                  std::string::npos);
    }
    // Publishing again does not list the signatures as game files.
    ASSERT_EQ(Publish(arguments + "--seq 43 " + Quote(dir.Path().string())), 0);
    EXPECT_EQ(ReadFileText(dir.Path() / "update.txt").find("minisig"), std::string::npos);
    EXPECT_EQ(VerifiedSequence(dir.Path(), "update.txt", pair), 43u);
    EXPECT_EQ(StockVerify(dir.Path(), "update.txt", pair), 0);

    // Without --seq the number is the Unix time of publishing.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    ASSERT_EQ(Publish(arguments + Quote(dir.Path().string())), 0);
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t sequence = VerifiedSequence(dir.Path(), "setup.txt", pair);
    EXPECT_GE(sequence, before);
    EXPECT_LE(sequence, after);
    EXPECT_EQ(VerifiedSequence(dir.Path(), "update.txt", pair), sequence) << "both lists carry the same seq";
}

TEST(publisher_signing, password_protected_key_opens_from_the_environment_and_refuses_a_wrong_one)
{
    if (!HaveMinisign())
        GTEST_SKIP() << kMinisignMissing;
    TempDir keys;
    const StockKeyPair pair = MakeStockKeyPair(keys, "operator");
    ASSERT_FALSE(pair.publicKeyLine.empty());
    MinisignSecretKey secret;
    // The stock key was made without a password, so it opens with an empty one. It is then written
    // out again, encrypted under a password, for the publisher to open.
    ASSERT_EQ(ParseSecretKey(ReadFileText(pair.secretKeyPath), "", secret), SecretKeyResult::Ok);
    const std::string locked = keys.Write("locked.key", EncryptedKeyFile(secret, "s3cret"));
    TempDir dir;
    dir.Write("run.sh", "x");
    const std::string arguments = "--base-url http://h/ --installer run.sh --sign " + Quote(locked) + " --seq 7 " +
                                  Quote(dir.Path().string());

    // setsid: no terminal to ask on, so the variable is the only way in.
    EXPECT_EQ(RunShell("ZORVATH_SIGN_PASSWORD=wrong setsid -w " + std::string(ZORVATH_BIN_DIR) + "/zorvath-publish " +
                       arguments),
              1);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "update.txt")) << "nothing written with a wrong password";
    // With the password variable removed and no terminal to ask on, the key cannot be opened, so
    // signing fails and nothing is written.
    EXPECT_EQ(RunShell("env -u ZORVATH_SIGN_PASSWORD setsid -w " + std::string(ZORVATH_BIN_DIR) +
                       "/zorvath-publish " + arguments),
              1)
        << "no password and no terminal";
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "update.txt"));
    // Only the right password in the variable lets the publisher sign, and the result must satisfy
    // stock minisign and carry sequence 7.
    ASSERT_EQ(RunShell("ZORVATH_SIGN_PASSWORD=s3cret setsid -w " + std::string(ZORVATH_BIN_DIR) +
                       "/zorvath-publish " + arguments),
              0);
    EXPECT_EQ(StockVerify(dir.Path(), "update.txt", pair), 0);
    EXPECT_EQ(VerifiedSequence(dir.Path(), "setup.txt", pair), 7u);
}

TEST(publisher_signing, refuses_bad_signing_arguments)
{
    TempDir dir;
    dir.Write("run.sh", "x");
    const std::string key = dir.Write("not-a-key", "hello\n");
    const std::string base = "--base-url http://h/ --installer run.sh ";
    const std::string folder = Quote(dir.Path().string());
    // The first four cases fail with 2 even where the key file is not a key, so these argument
    // checks are made before any key failure is reported. The value 9223372036854775809 is 2^63 +
    // 1. The last two cases reach the key file and fail with 1.
    const struct {
        const char* name;
        std::string arguments;
        int status;
    } cases[] = {
        {"--seq without --sign", base + "--seq 5 " + folder, 2},
        {"--seq not a number", base + "--sign " + Quote(key) + " --seq 5x " + folder, 2},
        {"--seq beyond 2^63", base + "--sign " + Quote(key) + " --seq 9223372036854775809 " + folder, 2},
        {"--sign without a file", base + folder + " --sign", 2},
        {"not a key", base + "--sign " + Quote(key) + " " + folder, 1},
        {"no key file", base + "--sign " + Quote(dir.Folder() + "absent.key") + " " + folder, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Publish(c.arguments), c.status) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "update.txt")) << c.name;
    }
}
