// The progress bar under the status line and the taskbar button's progress:
// the bytes of the selected entries, for the whole run.
#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

namespace {

constexpr int barRange = 1000;

struct RunProgress {
    uint64_t total;  // bytes of the selected entries
    uint64_t done;   // bytes of the entries whose outcome is known
    int shown;       // the bar's position, 0 to barRange
} progress;

ITaskbarList3* taskbar;  // null where the system has none
bool taskbarAsked;

// The taskbar button, asked for once: on systems without ITaskbarList3 the
// bar in the dialog is all there is.
ITaskbarList3* taskbarButton() {
    if (taskbarAsked) return taskbar;
    taskbarAsked = true;
    if (FAILED(CoInitialize(nullptr))) return nullptr;
    void* found = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &found)))
        return nullptr;
    taskbar = static_cast<ITaskbarList3*>(found);
    if (FAILED(taskbar->HrInit())) {
        taskbar->Release();
        taskbar = nullptr;
    }
    return taskbar;
}

void showBytes(uint64_t bytes) {
    if (!mainDialog) return;
    uint64_t total = progress.total;
    // MulDiv takes 32-bit values: both shrink together until they fit.
    while (total > 0x7FFFFFFF) {
        total >>= 1;
        bytes >>= 1;
    }
    int position = total ? MulDiv(int(bytes < total ? bytes : total), barRange, int(total)) : barRange;
    if (position == progress.shown) return;
    progress.shown = position;
    SendDlgItemMessageA(mainDialog, IDC_PROGRESS, PBM_SETPOS, WPARAM(position), 0);
    if (ITaskbarList3* button = taskbarButton()) button->SetProgressValue(mainDialog, position, barRange);
}

}  // namespace

void beginProgressBar() {
    progress = {};
    for (const EntryRecord* entry = archive.head; entry; entry = entry->next)
        if (entry->selected) progress.total += entry->uncompressedSize;
    if (!mainDialog) return;
    SendDlgItemMessageA(mainDialog, IDC_PROGRESS, PBM_SETRANGE32, 0, barRange);
    SendDlgItemMessageA(mainDialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
    if (ITaskbarList3* button = taskbarButton()) {
        button->SetProgressState(mainDialog, TBPF_NORMAL);
        button->SetProgressValue(mainDialog, 0, barRange);
    }
}

void showEntryProgress(const EntryRecord& entry, int percent) {
    // In two parts, so that no size of a damaged record overflows.
    uint64_t size = entry.uncompressedSize;
    showBytes(progress.done + size / 100 * uint32_t(percent) + size % 100 * uint32_t(percent) / 100);
}

void endEntryProgress(const EntryRecord& entry) {
    progress.done += entry.uncompressedSize;
    showBytes(progress.done);
}

void endProgressBar(bool clean) {
    if (clean) showBytes(progress.total);
    if (mainDialog && taskbar) taskbar->SetProgressState(mainDialog, TBPF_NOPROGRESS);
}

}  // namespace ombrex
