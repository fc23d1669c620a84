/*
 * Forwards each request for a window to a replaceable function, and does nothing or gives a
 * refusing answer when none is set. Work for the main thread goes through a locked queue, which
 * PostToMain fills and RunPostedWork empties.
 */
#include "base/ui_seam.h"

#include <deque>
#include <mutex>
#include <utility>

namespace ui {
namespace {
Seam gSeam;
std::mutex gPostedMutex;
std::deque<std::function<void()>> gPosted;
}  // namespace

Seam& Dialogs() { return gSeam; }

void InstallDefaultSeam() { gSeam = Seam{}; }

void MessageBox(const std::string& title, const std::string& text, Icon icon) {
  if (gSeam.messageBox) gSeam.messageBox(title, text, icon);
}

Answer AskYesNo(const std::string& title, const std::string& text) {
  return gSeam.askYesNo ? gSeam.askYesNo(title, text) : Answer::No;
}

void SetClipboard(const std::string& text) {
  if (gSeam.setClipboard) gSeam.setClipboard(text);
}

bool OpenAddress(const std::string& address) { return gSeam.openAddress ? gSeam.openAddress(address) : false; }

void StateChanged() {
  if (gSeam.stateChanged) gSeam.stateChanged();
}

void KeepAlive(std::uint64_t sentBytes, std::uint64_t totalBytes, bool ended) {
  if (gSeam.keepAlive) gSeam.keepAlive(sentBytes, totalBytes, ended);
}

void PostToMain(std::function<void()> work) {
  bool wasEmpty;
  {
    std::lock_guard lock(gPostedMutex);
    // Read under the same lock as the push, so of three posts before a drain only the first wakes
    // the main thread.
    wasEmpty = gPosted.empty();
    gPosted.push_back(std::move(work));
  }
  // One wake-up per batch: the main thread drains everything that arrived meanwhile.
  if (wasEmpty && gSeam.wakeMainThread) gSeam.wakeMainThread();
}

int RunPostedWork() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(gPostedMutex);
    // Taken out whole so the work runs unlocked: an item may itself post, which lands in the next
    // batch with its own wake-up.
    batch.swap(gPosted);
  }
  for (auto& work : batch) work();
  if (!batch.empty()) StateChanged();
  return static_cast<int>(batch.size());
}

}  // namespace ui
