// How long the main window takes to apply one window text while a run waits for it: a log-pane line
// (with the pane kept between 1000 and 1300 lines, so lines are trimmed as in a long run), a label
// and a progress value, applied on the main thread directly and handed over from a worker thread
// as a run hands them over. Run by hand (bin/window_bench); it is not a test.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ClientFixture.h"
#include "LogPane.h"
#include "SystemInfo.h"
#include "Unit_main.h"
#include "WindowUpdate.h"

namespace fs = std::filesystem;

namespace {

TForm1* gForm = nullptr;

void Apply(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
        gForm->Receive(text.data(), uint32_t(text.size()), TextSource::Program);
    state.SetItemsProcessed(state.iterations());
}

void BM_PaneLine(benchmark::State& state)
{
    Apply(state, "message:\ncolor:32768\nstyle:1\n12:00:00 Сообщение [MID 123456] заархивировано: папка Входящие");
}

void BM_Label(benchmark::State& state)
{
    Apply(state, "label_text:\nposition:31\ntext:1234/10000");
}

void BM_Progress(benchmark::State& state)
{
    Apply(state, "progress_pos:\npos:1234");
}

// A worker sends batches of pane lines, labels and progress values; every send waits until the
// main thread applied it.
void BM_HandedOver(benchmark::State& state)
{
    constexpr int kBatch = 3000;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        QEventLoop loop;
        const auto start = std::chrono::steady_clock::now();
        std::thread worker([&] {
            for (int i = 0; i < kBatch / 3; ++i) {
                WriteLog(gForm, kColorBlack, kStylePlain, "Сообщение [MID %d] заархивировано", i);
                SetLabel(gForm, 31, std::to_string(i) + "/10000");
                SetProgress(gForm, i);
            }
            done = true;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_PaneLine);
BENCHMARK(BM_Label);
BENCHMARK(BM_Progress);
BENCHMARK(BM_HandedOver)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path root = fs::temp_directory_path() / ("quor-window-bench-" + std::to_string(::getpid()));
    const std::string program = (root / "client" / "Archivator").string() + "/";
    setenv("QUOR_REGISTRY_ROOT", (root / "registry").c_str(), 1);
    setenv("QUOR_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    const std::string bin = fs::canonical("/proc/self/exe").parent_path().string() + "/";
    if (!ClientFixture::InstallProgramFolder(program, bin))
        return 1;
    plat::SetModuleFileNameForTests(program + "archivator");
    fs::current_path(program);

    QApplication app(argc, argv);
    int rc = 0;
    {
        TForm1 form;
        gForm = &form;
        form.show();
        for (int i = 0; i < 1300; ++i)
            form.RichEdit1->AddLine(QStringLiteral("filler"), 0, 0);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        gForm = nullptr;
    }
    fs::current_path("/");
    fs::remove_all(root);
    return rc;
}
