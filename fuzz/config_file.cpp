// Fuzz target of the configuration file base: the 56-byte header with its
// checks and the root's content, plain or encrypted. The first byte chooses
// the mode: bit 0 encrypted; bit 1 sealed, where the target itself writes a
// valid header (engine signature and password, the content's length) in
// front of the rest of the input, so that the input reaches the content
// checks; otherwise the rest is the whole file. Whatever opens must save to a
// stream that loads again to the same bytes. Opening may fail only with an
// engine error, never read outside the file or allocate for lengths the file
// does not hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "orxconfig_lockmgr.h"
#include "orxconfig_root.h"
#include "orxconfig_settings.h"
#include "orxconfig_stream.h"
#include "orxmemfilemgr.h"
#include "orxobjmgr.h"

using namespace halvo;
using halvo::fuzz::Require;
using halvo::fuzz::TFuzzInput;

namespace {

std::string Seal(const std::string& content, bool encrypted) {
    std::string body = content;
    body.resize((body.size() + 7) / 8 * 8, '\0');
    TORXMemoryStream header;
    TORXEngineManagerSettings settings;
    settings.SignatureDigest().WriteToStream(header);
    header.WriteInt32(0);
    header.WriteBoolean(encrypted);
    settings.EncryptionDigest().WriteToStream(header);
    header.WriteInt32(1);
    header.WriteInt32(0);
    header.WriteInt32(static_cast<std::int32_t>(body.size()));
    header.WriteZeros(0);
    header.SetSize(kObjFileHeaderSize);
    std::string file(reinterpret_cast<const char*>(header.Memory()), kObjFileHeaderSize);
    file += body;
    if (encrypted) {
        TORXBlowfish cipher;
        cipher.SetKey(settings.EncryptionDigest().Digest());
        auto* bytes = reinterpret_cast<std::uint8_t*>(file.data());
        cipher.EncryptBlocksCBC(bytes, kObjFileHeaderSize / 8);
        cipher.SetKey(settings.EncryptionDigest().Digest());
        cipher.EncryptBlocksCBC(bytes + kObjFileHeaderSize,
                                static_cast<std::int32_t>(body.size() / 8));
    }
    return file;
}

std::string SavedBytes(TORXConfig& config) {
    TORXMemoryStream stream;
    config.SaveToStream(stream, false);
    return std::string(reinterpret_cast<const char*>(stream.Memory()),
                       static_cast<std::size_t>(stream.Size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::uint8_t mode = input.Byte();
    const bool encrypted = (mode & 1) != 0;
    std::string file = input.Rest();
    if ((mode & 2) != 0) file = Seal(file, encrypted);
    if (file.size() > (1u << 24)) return 0;

    TORXMemoryFileManager files(nullptr);
    {
        auto stream = files.CreateManagedFile("config.cfg", false, false, false);
        if (!file.empty())
            stream->WriteFromBuffer(file.data(), static_cast<std::int32_t>(file.size()));
    }
    TORXConfig config;
    config.SetConfigName("Fuzz");
    TORXLockManager locks(files, "config.lck", &config);
    const TORXEngineManagerSettings settings;
    TORXSettingsObjectManager manager(&config, &files, &locks, settings, encrypted);
    manager.SetFileName("config.cfg");
    manager.SetBackupFileName("config.bak");
    manager.InitializeHeader();
    try {
        locks.Open();
        manager.OpenOrRefresh();
    } catch (const EORXException&) {
        return 0;
    }
    Require(!manager.RootDamaged(), "an opened root is marked damaged");
    Require(manager.ContentLength() % 8 == 0, "a content length that is no multiple of 8 was taken");
    // Owners save in the running engine's layout and version, whatever
    // version the file had.
    config.SetVersion(kEngineFormatVersion);
    const std::string saved = SavedBytes(config);
    TORXConfig again;
    TORXMemoryStream stream;
    stream.WriteFromBuffer(saved.data(), static_cast<std::int32_t>(saved.size()));
    stream.SetCurrentPosition(0);
    again.LoadFromStream(stream);
    const std::string savedAgain = SavedBytes(again);
    Require(savedAgain == saved, "what was opened does not save and load to the same bytes", saved,
            savedAgain);
    return 0;
}
