// Fuzz target of the table files' outside bytes: a row file (its header is
// validated, its blocks read and verified) beside a table journal (recovered
// before the header is trusted). The input is a 16-bit length, that many
// bytes of row file, and the journal's bytes. Recovery must leave an empty
// journal whenever it succeeds, and running it again on what it left must
// change nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "orxmemfilemgr.h"
#include "table_test_support.h"

using namespace halvo;
using namespace halvo::testing;
using halvo::fuzz::Require;

namespace {

constexpr const char* kFolder = "fuzz\\db\\";

void Put(TORXFileManager& files, const std::string& name, const std::uint8_t* data, std::size_t size) {
    auto stream = files.CreateManagedFile(name, false, false, false);
    if (size > 0) stream->WriteFromBuffer(data, static_cast<std::int32_t>(size));
}

std::string Get(TORXFileManager& files, const std::string& name) {
    if (!files.ManagedFileExists(name)) return "<none>";
    auto stream = files.OpenManagedFile(name, false, true, false);
    std::string bytes(static_cast<std::size_t>(stream->GetSize()), '\0');
    stream->Seek(0, 0);
    if (!bytes.empty()) stream->ReadIntoBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return bytes;
}

// Opens the table's row file (recovering its journal), reads and verifies
// its blocks. Only engine errors may come out.
void OpenAndRead(TORXFileManager& files, TORXEngineManagerSettings& settings) {
    TestTableOwner owner(files, settings, kFolder);
    owner.journalInMemory = true;
    for (const auto& shape : FourShapes(8)) owner.AddFile(shape);
    auto& rows = owner.File(tablefile::tfkRows);
    try {
        rows.Open();
        const std::int32_t blocks = std::min(rows.GetBlockCount(), 64);
        for (std::int32_t n = 1; n <= blocks; ++n) TORXBlockHandle b(rows.GetBlock(n, n == 1));
        bool changed = false;
        rows.Verify(false, changed);
        Require(owner.Journal()->Path().empty() || Get(files, owner.Journal()->Path()).empty() ||
                    Get(files, owner.Journal()->Path()) == "<none>",
                "an opened table left a journal");
    } catch (const EORXException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t fileSize = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    TORXEngineManagerSettings settings;
    TORXMemoryFileManager files(nullptr);
    const std::string rowPath = std::string(kFolder) + "Orders" + settings.TableExtension();
    Put(files, rowPath, data + 2, fileSize);
    if (size > 2 + fileSize) Put(files, rowPath + ".Jnl", data + 2 + fileSize, size - 2 - fileSize);
    OpenAndRead(files, settings);
    const std::string rowsOnce = Get(files, rowPath);
    const std::string journalOnce = Get(files, rowPath + ".Jnl");
    OpenAndRead(files, settings);
    if (journalOnce.empty() || journalOnce == "<none>")
        Require(Get(files, rowPath) == rowsOnce, "a second recovery changed the row file", rowsOnce.substr(0, 64),
                Get(files, rowPath).substr(0, 64));
    return 0;
}
