/*
 * Helpers for tests that drive the stock minisign tool through the shell and build encrypted
 * secret key files with libsodium. RunShell runs each command with its output discarded.
 * MakeStockKeyPair and StockSign build their commands from ShellQuote'd paths and read back the
 * files the tool wrote. EncryptedKeyFile lays out and encrypts a key entirely in memory.
 */
#include "support/MinisignTool.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include <sodium.h>

#include "support/TempDir.h"

// Under Wine the stock tool, a Linux program, is not run: the tests that
// need it skip there, the others run.
bool HaveMinisign()
{
#ifdef _WIN32
    return false;
#else
    return RunShell("command -v minisign") == 0;
#endif
}

// Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int RunShell(const std::string& command)
{
    const std::string quiet = "(" + command + ") >/dev/null 2>&1";
    // The parentheses let a compound command be silenced as a whole.
    const int status = std::system(quiet.c_str());
#ifdef _WIN32
    return status;
#else
    // A POSIX status becomes the exit code, or -1 when the shell did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

StockKeyPair MakeStockKeyPair(const TempDir& dir, const std::string& name)
{
    StockKeyPair pair;
    pair.publicKeyPath = (dir.Path() / (name + ".pub")).string();
    pair.secretKeyPath = (dir.Path() / (name + ".key")).string();
    // Input comes from /dev/null so the tool never waits on the terminal. On failure the paths are
    // set but publicKeyLine stays empty.
    if (RunShell("minisign -G -W -p " + ShellQuote(pair.publicKeyPath) + " -s " + ShellQuote(pair.secretKeyPath) +
                 " </dev/null") != 0)
        return pair;
    std::istringstream lines(ReadFileText(pair.publicKeyPath));
    std::string comment;
    // The first line of the .pub file is skipped; the second is kept as the key line.
    std::getline(lines, comment);
    std::getline(lines, pair.publicKeyLine);
    return pair;
}

std::string StockSign(const StockKeyPair& pair, const std::string& file, const std::string& trustedComment,
                      bool legacy)
{
    const std::string signature = file + ".minisig";
    // Removed first so no earlier signature remains beside file.
    std::filesystem::remove(signature);
    const int status = RunShell("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                ShellQuote(pair.secretKeyPath) + " -m " + ShellQuote(file) + " -t " +
                                ShellQuote(trustedComment) + " </dev/null");
    return status == 0 ? ReadFileText(signature) : "";
}

namespace {

std::string ToBase64(const std::vector<unsigned char>& bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating NUL, which the resize drops.
    text.resize(std::strlen(text.c_str()));
    return text;
}

void PutLe64(unsigned char* p, std::uint64_t value)
{
    // Least significant byte first: 0x0102 gives 02 01 followed by six zeros.
    for (int i = 0; i < 8; ++i, value >>= 8)
        p[i] = static_cast<unsigned char>(value);
}

} // namespace

std::string EncryptedKeyFile(const MinisignSecretKey& key, const std::string& password)
{
    // An empty string means libsodium could not start or the key derivation failed.
    if (sodium_init() < 0)
        return {};
    // 158 bytes: a 6-byte marker, a 32-byte salt, two 8-byte limits, then 104 bytes from offset 54
    // holding an 8-byte key id, a 64-byte key and a 32-byte hash.
    std::vector<unsigned char> raw(158, 0);
    std::memcpy(raw.data(), "EdScB2", 6);
    unsigned char* salt = raw.data() + 6;
    randombytes_buf(salt, 32);
    const std::uint64_t ops = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN;
    const std::uint64_t mem = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN;
    PutLe64(raw.data() + 38, ops);
    PutLe64(raw.data() + 46, mem);
    unsigned char* keynum = raw.data() + 54;
    std::memcpy(keynum, key.keyId.data(), 8);
    std::memcpy(keynum + 8, key.key.data(), 64);
    crypto_generichash_state state;
    // The 32-byte hash covers "Ed", the key id and the key, and is stored right after the key.
    crypto_generichash_init(&state, nullptr, 0, 32);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
    crypto_generichash_update(&state, keynum, 72);
    crypto_generichash_final(&state, keynum + 72, 32);
    unsigned char stream[104];
    // Minimum limits keep the derivation quick. The derived 104 bytes are XORed over key id, key
    // and hash, while marker, salt and limits stay readable.
    if (crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, password.data(), password.size(), salt, ops, mem) != 0)
        return {};
    for (int i = 0; i < 104; ++i)
        keynum[i] ^= stream[i];
    return "untrusted comment: minisign encrypted secret key\n" + ToBase64(raw) + "\n";
}

