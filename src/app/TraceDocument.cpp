#include "TraceDocument.h"

#include <algorithm>

#include "connection/KestruneManager.h"
#include "store/KestruneTrace.h"

TTraceDocument::TTraceDocument(TKestruneManager& manager, TNewItemEvent newRow, QObject* parent)
    : QObject(parent), Manager(manager), NewRow(newRow) {}

void TTraceDocument::SetGathering(TGathering gathering) {
  if (gathering == FGathering) return;
  FGathering = gathering;
  // Switching from one source to another passes through Off: the frames the
  // table gathered under the old hook are applied first (SetOnNewItem).
  Manager.Table().SetOnNewItem(gathering == TGathering::Off ? TNewItemEvent{} : NewRow);
}

int32_t TTraceDocument::UnsavedCount() const { return std::max(0, Manager.TraceList().Count() - FSavedCount); }

void TTraceDocument::Saved(int32_t frames) { FSavedCount = std::max(FSavedCount, frames); }

void TTraceDocument::Loaded(const QString& fileName) {
  FSavedCount = Manager.TraceList().Count();
  FCaptureFile = fileName;
  emit CaptureFileChanged(FCaptureFile);
}

void TTraceDocument::Cleared() {
  FSavedCount = 0;
  if (FCaptureFile.isEmpty()) return;
  FCaptureFile.clear();
  emit CaptureFileChanged(FCaptureFile);
}
