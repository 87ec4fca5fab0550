// zorvath-publish: for the operator who serves a game. Writes DIR/update.txt
// and DIR/setup.txt so that the downloader fetches every regular file below
// DIR (the two lists excepted) from the base URL and starts the installer.
// With --sign it also writes update.txt.minisig and setup.txt.minisig, which
// `minisign -V -p minisign.pub -m update.txt` accepts. Beside every listed
// file of at least the threshold it writes a block map (NAME.blockmap), which
// lets a client holding an older version fetch only the changed ranges; the
// list line then ends in ",map".

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "planning/BlockMap.h"
#include "planning/Md5.h"
#include "planning/Minisign.h"
#include "planning/ServerLists.h"
#include "platform/AtomicFile.h"
#include "platform/File.h"
#include "platform/HiddenPrompt.h"
#include "platform/ProgramArguments.h"
#include "platform/Utf8Path.h"
#include "platform/TextConversion.h"

namespace fs = std::filesystem;

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

constexpr const char* kPasswordVariable = "ZORVATH_SIGN_PASSWORD";
constexpr const char* kSignatureSuffix = ".minisig";

const char* const Usage =
    "usage: zorvath-publish --base-url URL --installer NAME [--game-version TEXT] [--maintenance]\n"
    "                       [--sign SECRET_KEY_FILE [--seq N]] [--no-block-maps | --block-map-threshold BYTES]\n"
    "                       [--block-size BYTES] DIR\n"
    "       zorvath-publish --help | --version\n"
    "\n"
    "Writes DIR/update.txt and DIR/setup.txt for every regular file below DIR.\n"
    "  --base-url URL        where DIR is served; a '/' is added when it lacks one\n"
    "  --installer NAME      the installer, relative to DIR ('/' or '\\' between folders)\n"
    "  --game-version TEXT   the version line shown to the player (default: empty)\n"
    "  --maintenance         announce maintenance: the downloader then fetches nothing\n"
    "  --sign FILE           sign both lists with this minisign secret key (minisign -G makes one) and\n"
    "                        write update.txt.minisig and setup.txt.minisig beside them; the password of\n"
    "                        a protected key is taken from $ZORVATH_SIGN_PASSWORD, else asked on the terminal\n"
    "  --seq N               the release number signed into both (seq:N, a decimal up to 2^63); each\n"
    "                        release must carry a higher one than the last (default: the Unix time now)\n"
    "  --no-block-maps       write no block maps\n"
    "  --block-map-threshold BYTES\n"
    "                        write a block map (NAME.blockmap) beside every file of at least BYTES\n"
    "                        (default 4194304): a player with an older version then fetches only\n"
    "                        the blocks that changed\n"
    "  --block-size BYTES    the maps' block size, a power of two from 1024 (default 65536; larger for\n"
    "                        files above 4 GiB)\n"
    "  --help                print this help and exit\n"
    "  --version             print the publisher's own version and exit\n";

struct Options {
    std::string baseUrl;
    std::string installer;
    std::string version;
    bool maintenance = false;
    fs::path dir;
    std::string secretKeyFile; // empty: no signatures
    std::optional<std::uint64_t> sequence;
    bool blockMaps = true;
    std::uint64_t blockMapThreshold = kDefaultBlockMapThreshold;
    std::uint32_t blockSize = kDefaultBlockSize;
};

struct ListedFile {
    std::string name; // relative, '\' between folders
    std::string md5;
    std::uintmax_t size = 0;
    bool blockMap = false;
};

bool ParseDecimal(const std::string& text, std::uint64_t& number)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = std::stoull(text);
    return true;
}

// One branch per option, kept in one function so that the whole grammar of
// the command line reads in one place.
std::optional<Options> ParseArguments(int argc, char** argv)
{
    Options options;
    bool haveDir = false;
    bool haveBase = false;
    bool haveInstaller = false;
    // Alone, --version asks for the program's version; followed by more it is
    // the earlier spelling of --game-version, which scripts still pass.
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "zorvath-publish " << ZORVATH_VERSION << "\n";
        std::exit(ExitOk);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            std::exit(ExitOk);
        } else if (arg == "--base-url") {
            if (!value(options.baseUrl))
                return std::nullopt;
            haveBase = true;
        } else if (arg == "--installer") {
            if (!value(options.installer))
                return std::nullopt;
            haveInstaller = true;
        } else if (arg == "--game-version" || arg == "--version") {
            if (!value(options.version))
                return std::nullopt;
        } else if (arg == "--sign") {
            if (!value(options.secretKeyFile) || options.secretKeyFile.empty())
                return std::nullopt;
        } else if (arg == "--seq") {
            std::string text;
            std::uint64_t sequence = 0;
            if (!value(text) || ParseSequence("seq:" + text, sequence) != SignatureCheck::Ok) {
                std::cerr << "zorvath-publish: --seq takes a decimal number up to 2^63\n";
                return std::nullopt;
            }
            options.sequence = sequence;
        } else if (arg == "--no-block-maps") {
            options.blockMaps = false;
        } else if (arg == "--block-map-threshold" || arg == "--block-size") {
            std::string text;
            const bool isSize = arg == "--block-size";
            std::uint64_t number = 0;
            if (!value(text) || !ParseDecimal(text, number) ||
                (isSize && (number < kMinBlockSize || number > kMaxBlockSize || (number & (number - 1)) != 0))) {
                std::cerr << "zorvath-publish: " << arg
                          << (isSize ? " takes a power of two from 1024 to 16777216\n" : " takes a number of bytes\n");
                return std::nullopt;
            }
            if (isSize)
                options.blockSize = static_cast<std::uint32_t>(number);
            else
                options.blockMapThreshold = number;
        } else if (arg == "--maintenance") {
            options.maintenance = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "zorvath-publish: unknown option " << arg << "\n";
            return std::nullopt;
        } else if (!haveDir) {
            options.dir = PathFromUtf8(arg);
            haveDir = true;
        } else {
            std::cerr << "zorvath-publish: more than one folder given\n";
            return std::nullopt;
        }
    }
    if (!haveDir || !haveBase || !haveInstaller)
        return std::nullopt;
    if (options.sequence && options.secretKeyFile.empty()) {
        std::cerr << "zorvath-publish: --seq needs --sign\n";
        return std::nullopt;
    }
    return options;
}

// Why a name cannot be listed, for the operator.
const char* NameFaultReason(NameFault fault)
{
    switch (fault) {
    case NameFault::DeviceName: return "a level is a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9)";
    case NameFault::EndsWithDotOrSpace: return "a level ends in a dot or a space, which Windows drops";
    case NameFault::StreamColon: return "':' names a stream on Windows";
    case NameFault::ForbiddenCharacter: return "Windows forbids < > \" | ? * in names";
    case NameFault::ControlCharacter: return "it holds a control character";
    default: return "it does not name a file below the folder";
    }
}

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

// Whether the file at path starts as a block map does.
bool IsBlockMapFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof magic);
    return in && std::string(magic, sizeof magic) == "ZVBM";
}

// Every regular file below dir except the two lists at its top, sorted by
// name so that the same folder always gives the same list.
bool CollectFiles(const fs::path& dir, std::vector<ListedFile>& files)
{
    std::error_code error;
    fs::recursive_directory_iterator it(dir, error);
    if (error) {
        std::cerr << "zorvath-publish: cannot read " << dir.string() << ": " << error.message() << "\n";
        return false;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (!it->is_regular_file())
            continue;
        const std::string relative = it->path().lexically_relative(dir).generic_string();
        if (relative == UpdateListName || relative == SetupListName ||
            relative == std::string(UpdateListName) + kSignatureSuffix ||
            relative == std::string(SetupListName) + kSignatureSuffix)
            continue;
        // The list cannot carry these: the name ends at the first comma, a
        // backslash would split it into folders, and a line break ends it.
        if (relative.find_first_of(",\\\r\n") != std::string::npos) {
            std::cerr << "zorvath-publish: cannot list " << relative
                      << ": a name must not contain ',', '\\' or a line break\n";
            return false;
        }
        std::string name = relative;
        std::replace(name.begin(), name.end(), '/', '\\');
        // A list the downloader refuses, or that cannot install on Windows,
        // is not written at all.
        if (const NameFault fault = UnsafeNameFault(name); fault != NameFault::None) {
            std::cerr << "zorvath-publish: cannot list " << relative << ": " << NameFaultReason(fault)
                      << "; rename it\n";
            return false;
        }
        files.push_back({name, {}, it->file_size()});
    }
    if (error) {
        std::cerr << "zorvath-publish: cannot read " << dir.string() << ": " << error.message() << "\n";
        return false;
    }
    std::sort(files.begin(), files.end(),
              [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
    // An earlier publish's maps are not game files: a file NAME.blockmap
    // beside a file NAME that starts as a map does is left out.
    std::vector<ListedFile> kept;
    for (const ListedFile& file : files) {
        const std::string suffix = kBlockMapSuffix;
        const bool mapName = file.name.size() > suffix.size() &&
                             file.name.compare(file.name.size() - suffix.size(), suffix.size(), suffix) == 0;
        const std::string base = mapName ? file.name.substr(0, file.name.size() - suffix.size()) : std::string();
        if (mapName && std::binary_search(files.begin(), files.end(), ListedFile{base, {}, 0},
                                          [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; }) &&
            IsBlockMapFile(dir / ListedNameToLocalPath(file.name)))
            continue;
        kept.push_back(file);
    }
    files = std::move(kept);
    return true;
}

// The file's digest alone.
bool DigestOnly(const fs::path& path, ListedFile& file)
{
    Md5Context context;
    unsigned char digest[16] = {};
    if (DigestFile(Utf8FromPath(path), &context, digest) != DigestFileOk)
        return false;
    file.md5 = DigestToHex(digest);
    return true;
}

bool WriteAtomically(const fs::path& target, const std::string& content);

// The digest and the block map in one read of the file, the map written
// beside it as NAME.blockmap.
bool DigestAndWriteBlockMap(const fs::path& path, std::uint32_t blockSize, ListedFile& file)
{
    fs::path mapPath = path;
    mapPath += kBlockMapSuffix;
    std::error_code error;
    if (fs::exists(mapPath, error) && !IsBlockMapFile(mapPath)) {
        std::cerr << "zorvath-publish: " << mapPath.string() << " is a game file, not a block map: rename it or"
                  << " publish with --no-block-maps\n";
        return false;
    }
    const File in = File::OpenForReading(Utf8FromPath(path));
    if (!in.IsOpen())
        return false;
    in.AdviseSequentialRead();
    Md5Context context;
    Md5Init(&context);
    // The map reads each block once, in order: the digest follows the reads.
    const ReadAtFunction read = [&](void* buffer, std::size_t size, std::uint64_t offset) {
        const std::int64_t n = in.ReadAt(buffer, size, offset);
        if (n > 0)
            Md5Update(&context, buffer, static_cast<std::size_t>(n));
        return n;
    };
    auto map = MakeBlockMap(read, file.size, std::string(32, '0'), blockSize);
    if (!map)
        return false;
    Md5Final(&context);
    file.md5 = DigestToHex(context.digest);
    std::copy(file.md5.begin(), file.md5.end(), map->md5.begin());
    if (!WriteAtomically(mapPath, SerializeBlockMap(*map)))
        return false;
    file.blockMap = true;
    return true;
}

// Written beside the target and renamed over it, so a reader never sees half
// a list.
bool WriteAtomically(const fs::path& target, const std::string& content)
{
    return WriteFileAtomically(Utf8FromPath(target), content);
}

// Asks for the key's password on the terminal with echo off; nullopt when
// there is no terminal to ask on.
std::optional<std::string> AskPassword(const std::string& keyFile)
{
    return AskHidden("Password for " + keyFile + ": ");
}

// Reads and opens the secret key; reports and returns false on failure.
bool LoadSecretKey(const std::string& keyFile, MinisignSecretKey& key)
{
    std::ifstream in(keyFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::cerr << "zorvath-publish: cannot read the secret key " << keyFile << "\n";
        return false;
    }
    std::string password;
    if (SecretKeyIsEncrypted(text)) {
        if (const char* given = std::getenv(kPasswordVariable)) {
            password = given;
        } else if (auto asked = AskPassword(keyFile)) {
            password = *asked;
        } else {
            std::cerr << "zorvath-publish: the secret key is protected by a password: set " << kPasswordVariable
                      << " or run on a terminal\n";
            return false;
        }
    }
    switch (ParseSecretKey(text, password, key)) {
    case SecretKeyResult::Ok:
        return true;
    case SecretKeyResult::WrongPassword:
        std::cerr << "zorvath-publish: wrong password, or a damaged secret key: " << keyFile << "\n";
        return false;
    case SecretKeyResult::UnsupportedKdf:
        std::cerr << "zorvath-publish: the secret key's protection is not one minisign uses: " << keyFile << "\n";
        return false;
    case SecretKeyResult::KdfFailed:
        std::cerr << "zorvath-publish: not enough memory to open the secret key " << keyFile << "\n";
        return false;
    case SecretKeyResult::Malformed:
        break;
    }
    std::cerr << "zorvath-publish: not a minisign secret key: " << keyFile << "\n";
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments = ProgramArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const auto parsed = ParseArguments(static_cast<int>(arguments.size()), pointers.data());
    if (!parsed) {
        std::cerr << Usage;
        return ExitUsage;
    }
    Options options = *parsed;
    if (HasLineBreak(options.baseUrl) || HasLineBreak(options.version) || HasLineBreak(options.installer)) {
        std::cerr << "zorvath-publish: --base-url, --game-version and --installer must be one line each\n";
        return ExitUsage;
    }
    if (!options.baseUrl.empty() && options.baseUrl.back() != '/')
        options.baseUrl += '/';
    std::string installer = options.installer;
    std::replace(installer.begin(), installer.end(), '/', '\\');
    if (const NameFault fault = UnsafeNameFault(installer); fault != NameFault::None) {
        std::cerr << "zorvath-publish: the installer must be a file below the folder: " << installer << ": "
                  << NameFaultReason(fault) << "\n";
        return ExitUsage;
    }

    // The key is opened before anything is written, so a wrong password
    // leaves the folder as it was.
    MinisignSecretKey secretKey;
    const bool signing = !options.secretKeyFile.empty();
    if (signing && !LoadSecretKey(options.secretKeyFile, secretKey))
        return ExitFailed;
    const std::uint64_t sequence = options.sequence.value_or(static_cast<std::uint64_t>(std::time(nullptr)));

    std::vector<ListedFile> files;
    if (!CollectFiles(options.dir, files))
        return ExitFailed;
    if (std::none_of(files.begin(), files.end(), [&](const ListedFile& f) { return f.name == installer; })) {
        std::cerr << "zorvath-publish: the installer " << installer << " is not a file below "
                  << options.dir.string() << "\n";
        return ExitFailed;
    }

    std::uintmax_t totalBytes = 0;
    std::size_t maps = 0;
    for (ListedFile& file : files) {
        // The listed name is the file's name in the system's narrow encoding,
        // as the path gave it.
        const fs::path path = options.dir / fs::path(ListedNameToLocalPath(file.name));
        const bool withMap = options.blockMaps && file.size > 0 && file.size >= options.blockMapThreshold;
        if (!(withMap ? DigestAndWriteBlockMap(path, options.blockSize, file) : DigestOnly(path, file))) {
            std::cerr << "zorvath-publish: cannot read " << path.string() << " or write its block map\n";
            return ExitFailed;
        }
        maps += file.blockMap ? 1 : 0;
        // The size was taken when the folder was listed; a file that grew or
        // shrank since would be listed with a size its digest does not have.
        std::error_code error;
        if (fs::file_size(path, error) != file.size || error) {
            std::cerr << "zorvath-publish: " << path.string() << " changed while it was read; publish again\n";
            return ExitFailed;
        }
        totalBytes += file.size;
    }

    // name,md5,size[,map]: readers of the first two fields only read on.
    std::string update = std::string(options.maintenance ? "0" : "1") + "\n" + options.version + "\n" +
                         options.baseUrl + "\n";
    for (const ListedFile& file : files)
        update += file.name + "," + file.md5 + "," + std::to_string(file.size) + (file.blockMap ? ",map" : "") + "\n";

    const std::string setup = installer + "\n";
    if (!WriteAtomically(options.dir / UpdateListName, update) ||
        !WriteAtomically(options.dir / SetupListName, setup)) {
        std::cerr << "zorvath-publish: cannot write the lists in " << options.dir.string() << "\n";
        return ExitFailed;
    }
    const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    for (const auto& [name, content] : {std::pair<std::string, const std::string&>(UpdateListName, update),
                                        std::pair<std::string, const std::string&>(SetupListName, setup)}) {
        const fs::path signaturePath = options.dir / (name + kSignatureSuffix);
        if (!signing) {
            std::error_code error;
            if (fs::exists(signaturePath, error))
                std::cerr << "zorvath-publish: warning: " << signaturePath.string()
                          << " is left from an earlier release and no longer matches; sign again or remove it\n";
            continue;
        }
        const auto signature = SignList(content, secretKey,
                                        "timestamp:" + timestamp + " file:" + name + " seq:" + std::to_string(sequence));
        if (!signature || !WriteAtomically(signaturePath, *signature)) {
            std::cerr << "zorvath-publish: cannot write " << signaturePath.string() << "\n";
            return ExitFailed;
        }
    }
    if (signing)
        std::cout << "signed with key " << KeyIdText(secretKey.keyId) << ", seq:" << sequence << "\n";
    std::cout << "published " << files.size() << " files, " << totalBytes << " bytes"
              << (options.maintenance ? " (maintenance)" : "");
    if (maps > 0)
        std::cout << ", " << maps << " block maps";
    std::cout << "\n";
    return ExitOk;
}
