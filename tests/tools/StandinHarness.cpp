#include "StandinHarness.h"


#include "ClientSettings.h"
#include "TestDirs.h"

namespace standin {

std::string RegistryValue(const std::string& name)
{
    return testutil::ClientSetting(name);
}

std::string RegistryKeyFolder(const std::string& registryRoot)
{
    return registryRoot + "/Software/Quillmark/Quor/5.0";
}

ArchiverWindow::ArchiverWindow()
{
    window_.Open("Quor 5 Archivator", [this](const plat::COPYDATASTRUCT& data) -> intptr_t {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back({std::string(static_cast<const char*>(data.lpData), data.cbData), inSend_.load(),
                          Clock::now()});
        return 0;
    });
}

plat::SendStatus ArchiverWindow::SendToClient(const std::string& text)
{
    plat::COPYDATASTRUCT data;
    data.cbData = uint32_t(text.size());
    data.lpData = text.data();
    // The flag is set before the send and cleared after it, so a text the client sends back while
    // handling this one is stored with duringSend true.
    inSend_ = true;
    const plat::SendStatus status = plat::SendCopyData("Quor 5", data);
    inSend_ = false;
    // Stamped after the send returns, so tests can compare it with each text's time.
    sendReturned_ = Clock::now();
    return status;
}

std::vector<ArchiverWindow::Text> ArchiverWindow::Texts()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

} // namespace standin
