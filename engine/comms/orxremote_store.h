// A store of the server reached through a remote session: every operation
// is one request (401-412) on the server's store handle, which the open
// request (38) gave; request 39 gives the handle back.
//
// File names are checked on the client as the server checks them: a name
// that could leave the store's folder ("..", "/", "\", ":", absolute, NUL)
// is refused with 600 before anything is sent.
//
// Only the listing (401) and the start of a read (402) are sent again after
// a lost reply; every other request may have been carried out and gets 1101
// "... (The request may have been carried out)".
//
// Ownership: the session's store table holds the manager; CloseStore of the
// remote session frees it. The destructor closes with force.
#pragma once

#include <cstdint>
#include <string>

#include "orxstoremgr.h"

namespace halvo {

class TORXRemoteSessionManager;

class TORXRemoteStoreManager : public TORXStoreManager {
public:
    TORXRemoteStoreManager(TORXRemoteSessionManager& session, std::int32_t serverHandle,
                           const std::string& storeName = {});
    ~TORXRemoteStoreManager() override;

    TORXRemoteSessionManager& RemoteSession() const { return session_; }
    std::int32_t ServerHandle() const { return serverHandle_; }
    const std::string& StoreName() const { return storeName_; }

    // The listing is emptied before the request and loaded from the reply.
    void ListFiles(const std::string& mask) override;
    std::int64_t BeginReadFile(const std::string& name) override;
    // The bytes of the reply go into the stream at its position; a reply
    // that claims more than was asked or than it holds is refused (1101); a
    // stream that takes fewer bytes raises 1306 naming the store and file.
    std::int32_t ReadFile(TORXStream& stream, std::int32_t count) override;
    void CancelReadFile() override;
    void EndReadFile() override;
    void BeginWriteFile(const std::string& name) override;
    // Sends count bytes from the stream's position (fewer when the stream
    // holds fewer); gives the count the server wrote.
    std::int32_t WriteFile(TORXStream& stream, std::int32_t count) override;
    void CancelWriteFile() override;
    void EndWriteFile() override;
    void CopyFile(const std::string& fromName, const std::string& toName) override;
    void RenameFile(const std::string& fromName, const std::string& toName) override;
    void DeleteFile(const std::string& name) override;

private:
    void CheckName(const std::string& name);
    void Simple(std::int32_t code);

    TORXRemoteSessionManager& session_;
    std::int32_t serverHandle_;
    std::string storeName_;
    std::string readName_;  // the file being read, for errors
};

}  // namespace halvo
