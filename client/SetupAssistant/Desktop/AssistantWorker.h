// AssistantWorker: the setup assistant's one worker thread, on which every
// database call and every run of the enabler tool happens, so that the
// window keeps drawing and answering while a step waits for the database
// (up to "Database Timeout") or for the administrator's password.
//
// Steps run one at a time, in the order they were given; each step's answer
// is handed back to the GUI thread, to the |done| given with it. While a
// step runs, busy() is true and busyChanged() carries the step's progress
// text, so the window can show progress and hold its buttons.
//
// Owned by the assistant's window (its Qt parent); created, called and
// destroyed on the GUI thread. The destructor waits for the running step.

#ifndef RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_ASSISTANTWORKER_H_
#define RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_ASSISTANTWORKER_H_

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <utility>

namespace setupassistant {

class AssistantWorker : public QObject {
  Q_OBJECT

 public:
  explicit AssistantWorker(QObject* parent = nullptr);
  ~AssistantWorker() override;

  // Runs |work| on the worker thread, then |done| with its answer on the
  // GUI thread. |progress| is shown meanwhile.
  template <typename Result>
  void Run(const QString& progress,
           std::function<Result()> work,
           std::function<void(Result)> done) {
    Begin(progress);
    QMetaObject::invokeMethod(
        context_.get(),
        [this, work = std::move(work), done = std::move(done)]() mutable {
          auto result = std::make_shared<Result>(work());
          QMetaObject::invokeMethod(
              this,
              [this, result, done = std::move(done)] {
                End();
                done(std::move(*result));
              },
              Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
  }

  // The same for work without an answer.
  void Run(const QString& progress, std::function<void()> work, std::function<void()> done = {});

  bool busy() const { return pending_ > 0; }

 signals:
  // |progress| is the text of the step that runs, empty when none does.
  void busyChanged(bool busy, const QString& progress);

 private:
  void Begin(const QString& progress);
  void End();

  QThread thread_;
  // Lives on |thread_|: the steps are queued to it.
  std::unique_ptr<QObject> context_;
  int pending_ = 0;
};

}  // namespace setupassistant

#endif  // RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_ASSISTANTWORKER_H_
