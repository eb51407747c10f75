#include "client/SetupAssistant/Desktop/AssistantWorker.h"

namespace setupassistant {

AssistantWorker::AssistantWorker(QObject* parent)
    : QObject(parent), context_(std::make_unique<QObject>()) {
  thread_.setObjectName(QStringLiteral("assistant-worker"));
  context_->moveToThread(&thread_);
  thread_.start();
}

AssistantWorker::~AssistantWorker() {
  // Steps already queued still run (each is bounded by its own time-outs);
  // their answers are dropped with this object.
  thread_.quit();
  thread_.wait();
  // |context_| was made here and lives on the stopped thread: deleting it
  // now touches no running loop.
  context_.reset();
}

void AssistantWorker::Run(const QString& progress,
                          std::function<void()> work,
                          std::function<void()> done) {
  Run<bool>(
      progress,
      [work = std::move(work)] {
        work();
        return true;
      },
      [done = std::move(done)](bool) {
        if (done)
          done();
      });
}

void AssistantWorker::Begin(const QString& progress) {
  ++pending_;
  emit busyChanged(true, progress);
}

void AssistantWorker::End() {
  --pending_;
  if (pending_ == 0)
    emit busyChanged(false, QString());
}

}  // namespace setupassistant
