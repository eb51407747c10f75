/*
 * Each port request gets a deadline and goes through HandleMessage, which runs the start-up once,
 * decodes and looks up the function, and either answers at once or queues a PendingEvent. Queued
 * events go to their function's submit one at a time; mEventInHand and mStartUpRunning gate
 * SubmitNext, which OnEventDone and OnStartedUp call again. Completions from other threads are
 * posted back to the owning loop through a weak pointer to mSelf, so a destroyed point is never
 * called. Guarded wraps every call into option or plug-in code, so a throw becomes a log line.
 */
#include "client/Daemon/RVDaemonMessagePoint.h"

#include <exception>
#include <thread>
#include <utility>

#include "client/Shared/RVLogonCallLimit.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "platform/ports/local_port.h"
#include "platform/time/caller_deadline.h"
#include "platform/time/run_loop.h"

namespace {

// The part of kBadFunctionError before its "%s", so that the name can be
// logged escaped without taking a format from a variable.
constexpr std::string_view kBadFunctionPrefix(RVDaemonMessagePoint::kBadFunctionError,
                                              sizeof(RVDaemonMessagePoint::kBadFunctionError) -
                                                  sizeof("%s"));

// The fixed text is passed through a "%s" format, so none of its characters is read as a
// directive.
void ReportBadMessage() {
  ReportError("%s", RVDaemonMessagePoint::kBadMessageError);
}

// Runs |work|, turning whatever it raises into an error line naming |what|,
// so that no failure of one message ends the daemon.
template <typename Work>
bool Guarded(const char* what, Work&& work) {
  // True only when |work| returns normally; both exception types are logged with their text
  // escaped, and any other thrown value with |what| alone.
  try {
    work();
    return true;
  } catch (const HXException& e) {
    ReportError("RVDaemonMessagePoint::MessageCallback - %s failed: %s", what,
                EscapeForLog(e.GetMessageText()).c_str());
  } catch (const std::exception& e) {
    ReportError("RVDaemonMessagePoint::MessageCallback - %s failed: %s", what,
                EscapeForLog(e.what()).c_str());
  } catch (...) {
    ReportError("RVDaemonMessagePoint::MessageCallback - %s failed.", what);
  }
  return false;
}

}  // namespace

// mSelf holds this object's address; callbacks keep only weak references to it, so they can tell
// once it has been reset.
RVDaemonMessagePoint::RVDaemonMessagePoint(Options options)
    : mOptions(std::move(options)),
      mLoop(platform::RunLoop::Current()),
      mSelf(std::make_shared<RVDaemonMessagePoint*>(this)) {}

RVDaemonMessagePoint::~RVDaemonMessagePoint() {
  mSelf.reset();
}

int64_t RVDaemonMessagePoint::CallLimitMillis() const {
  return mOptions.callLimitMillis ? mOptions.callLimitMillis() : LogonCallLimitMillis(0);
}

bool RVDaemonMessagePoint::Open(std::string* errorText) {
  platform::LocalPortOptions options;
  options.allow = platform::AllowRootOnly();
  options.idle_timeout_ms = kIdleTimeoutMillis;
  options.close_oldest_idle_when_full = true;
  mPort = platform::LocalPortOwner::OpenDeferred(
      platform::kDaemonPortName, std::move(options),
      [this](const platform::LocalPortRequest& request, platform::LocalPortResponder responder) {
        // The limit is in milliseconds and the deadline in microseconds: a 30000 ms limit passes
        // 30000000.
        const int64_t deadline = platform::ScopedCallerDeadline::FromNow(CallLimitMillis() * 1000);
        responder.SetDeadline(deadline);
        // The responder is copied into both lambdas; an unanswered reply closes the connection
        // without data instead of sending a reply.
        HandleMessage(
            request.data, request.peer.pid, deadline, [responder] { return responder.Abandoned(); },
            [responder](std::optional<std::string> reply, bool unanswered) {
              if (unanswered)
                responder.Close();
              else
                responder.Reply(std::move(reply));
            });
      },
      nullptr, errorText);
  // mPort stays null when OpenDeferred fails, and that is what makes this return true.
  return mPort == nullptr;
}

void RVDaemonMessagePoint::StartUpOnce() {
  if (mContextCreated)
    return;
  // Set first: a start-up that fails part way must not run a second time
  // over the threads it did start.
  mContextCreated = true;
  if (mOptions.startUpInBackground) {
    // Set before the hook runs, so that OnStartedUp, when the posted notice reaches it, finds the
    // start-up marked as running.
    mStartUpRunning = true;
    // Told on any thread; the rest is this thread's. A point gone by then
    // (a test's) is told nothing.
    auto started = [self = std::weak_ptr<RVDaemonMessagePoint*>(mSelf), loop = mLoop] {
      loop->Post([self] {
        if (std::shared_ptr<RVDaemonMessagePoint*> point = self.lock())
          (*point)->OnStartedUp();
      });
    };
    if (!Guarded("The daemon's start-up", [&] { mOptions.startUpInBackground(started); })) {
      // Whatever it started may still call; a second end changes nothing.
      OnStartedUp();
      return;
    }
    // The interim table is made only while the start-up is still marked running; OnStartedUp
    // replaces it with the full table.
    if (mStartUpRunning && mOptions.functionsBeforeStartUp) {
      Guarded("Making the plug-in's functions before the start-up",
              [this] { mFunctions = mOptions.functionsBeforeStartUp(); });
    }
    return;
  }
  // The hook runs on this thread before the table is made, and a failing hook still goes on to
  // MakeFunctions.
  if (mOptions.startUp)
    Guarded("The daemon's start-up", mOptions.startUp);
  MakeFunctions();
}

void RVDaemonMessagePoint::MakeFunctions() {
  // Cleared first, so a failing or empty |functions| leaves an empty table, not the one before it,
  // and every lookup then finds nothing.
  mFunctions.clear();
  if (mOptions.functions)
    Guarded("Making the plug-in's functions", [this] { mFunctions = mOptions.functions(); });
}

void RVDaemonMessagePoint::OnStartedUp() {
  // Only the first end notice acts; any later one returns here.
  if (!mStartUpRunning)
    return;
  mStartUpRunning = false;
  // The waiting events point into the table before the start-up: kept
  // until each has found its function, by name, in the new one.
  RVPluginFunctionTable before = std::move(mFunctions);
  MakeFunctions();
  for (auto event = mWaitingEvents.begin(); event != mWaitingEvents.end();) {
    event->function = Find(event->function->name);
    // A name now bound to a function without submit is dropped too, since a queued event can only
    // be handed over through submit.
    if (event->function != nullptr && event->function->submit) {
      ++event;
      continue;
    }
    ReportError(
        "RVDaemonMessagePoint::MessageCallback - No function after the start-up for a "
        "request that waited on it.");
    if (event->reply)
      event->reply(std::nullopt, true);
    event = mWaitingEvents.erase(event);
  }
  // No event is handed over while the start-up runs, so here the waiting queue first moves.
  SubmitNext();
}

std::optional<std::string> RVDaemonMessagePoint::Encode(
    const std::optional<std::vector<std::string>>& fields) const {
  std::optional<std::string> reply;
  // No fields give no reply data; a codec failure is logged and also gives nullopt.
  if (fields)
    Guarded("A plug-in reply",
            [&] { reply = RVPluginPortCodec::EncodeReply(*fields, mOptions.key); });
  return reply;
}

void RVDaemonMessagePoint::HandleMessage(std::string_view data,
                                         pid_t peer,
                                         int64_t deadline,
                                         std::function<bool()> withdrawn,
                                         ReplyTo reply) {
  // Returns at once after the first message; the lookup then uses whichever table is current, the
  // interim one while a background start-up runs.
  StartUpOnce();
  const RVPluginFunction* function = nullptr;
  RVPluginFunction::Arguments arguments;
  // |function| is set only at the end, so an early return or a throw anywhere in decoding leaves
  // it null.
  Guarded("A plug-in request", [&] {
    RVPluginPortCodec::Decoded request = RVPluginPortCodec::DecodeRequest(data, mOptions.key);
    if (!request.ok()) {
      ReportBadMessage();
      return;
    }
    // A decoded request always has field 0, empty or not.
    const std::string& name = request.fields.front();
    const RVPluginFunction* found = Find(name);
    if (found == nullptr) {
      // The prefix is printed with %.*s and the escaped name after it, so the name can never act
      // as a format.
      ReportError("%.*s%s", static_cast<int>(kBadFunctionPrefix.size()), kBadFunctionPrefix.data(),
                  EscapeForLog(name.c_str()).c_str());
      return;
    }
    // Only fields after the name count: a request of 3 fields holds 2 arguments and is refused by
    // a function that reads 3. Extra fields are passed on.
    if (request.fields.size() - 1 < found->fieldsRead) {
      ReportBadMessage();
      return;
    }
    arguments.reserve(request.fields.size() - 1);
    for (size_t i = 1; i < request.fields.size(); ++i)
      arguments.push_back(CString::FromUtf8(request.fields[i]));
    function = found;
  });
  if (function == nullptr) {
    // A refused request is answered as no reply, not as |unanswered|.
    reply(std::nullopt, false);
    return;
  }
  if (function->submit) {
    // SubmitNext hands this event over at once only when no other event is in hand and the
    // start-up has ended.
    mWaitingEvents.push_back(
        {function, std::move(arguments), peer, deadline, std::move(withdrawn), std::move(reply)});
    SubmitNext();
    return;
  }
  RVPluginFunction::Reply fields;
  // A handler that throws gets no reply, and |served| is not told.
  if (!Guarded(function->name, [&] { fields = function->handler(arguments); })) {
    reply(std::nullopt, false);
    return;
  }
  // Served runs before encoding, so |served| hears of the function even if encoding then fails.
  reply(Encode(Served(*function, peer, fields)), false);
}

void RVDaemonMessagePoint::SubmitNext() {
  // Loops again only after a submit that throws; a hand-over that succeeds sets mEventInHand and
  // stops the loop until OnEventDone clears it.
  while (!mEventInHand && !mStartUpRunning && !mWaitingEvents.empty()) {
    PendingEvent event = std::move(mWaitingEvents.front());
    mWaitingEvents.pop_front();
    // Shared, because |call| writes it on the session's loop and |done| carries it back; both keep
    // it alive.
    auto result = std::make_shared<RVPluginFunction::Reply>();
    // The handler and arguments are copied, so |call| does not depend on |event|, of which |done|
    // keeps its own copy.
    auto call = [handler = event.function->handler, arguments = event.arguments, result] {
      *result = handler(arguments);
    };
    // Told on the session's loop; the rest is this thread's.
    auto done = [self = std::weak_ptr<RVDaemonMessagePoint*>(mSelf), loop = mLoop, event,
                 result](bool ran) {
      // The weak pointer turns a completion that arrives after destruction into a no-op.
      loop->Post([self, event, result, ran] {
        if (std::shared_ptr<RVDaemonMessagePoint*> point = self.lock())
          (*point)->OnEventDone(event, ran, result);
      });
    };
    // Set before submit, since |done| may be posted before submit returns.
    mEventInHand = true;
    if (!Guarded(event.function->name, [&] {
          event.function->submit(event.function->name, event.deadline, std::move(call),
                                 std::move(done), event.withdrawn);
        })) {
      // Never handed over: nothing will end it.
      mEventInHand = false;
      if (event.reply)
        event.reply(std::nullopt, true);
    }
  }
}

void RVDaemonMessagePoint::OnEventDone(const PendingEvent& event,
                                       bool ran,
                                       const std::shared_ptr<RVPluginFunction::Reply>& reply) {
  // Cleared first, so the SubmitNext at the end can hand over the next event.
  mEventInHand = false;
  if (event.reply) {
    // An event that raised was logged by the queue; one withdrawn answers
    // nobody (its caller has gone). Neither is answered as done: a log-on
    // step whose reply is none (a commence) would read as accepted.
    if (ran)
      event.reply(Encode(Served(*event.function, event.peer, *reply)), false);
    else
      event.reply(std::nullopt, true);
  }
  SubmitNext();
}

// A handler that replies nothing gives nullopt here and a null pointer to |served|; a |served|
// that throws is logged and does not stop the reply.
std::optional<std::vector<std::string>> RVDaemonMessagePoint::Served(
    const RVPluginFunction& function,
    pid_t peer,
    const RVPluginFunction::Reply& reply) {
  std::optional<std::vector<std::string>> replyFields;
  if (reply) {
    replyFields.emplace();
    replyFields->reserve(reply->size());
    for (const CString& field : *reply)
      replyFields->push_back(field.ToUtf8());
  }
  if (mOptions.served) {
    Guarded("Following the log-on",
            [&] { mOptions.served(function.name, peer, replyFields ? &*replyFields : nullptr); });
  }
  return replyFields;
}

std::optional<std::string> RVDaemonMessagePoint::MessageHandler(std::string_view data, pid_t peer) {
  // The outer optional tells whether the answer has come; the inner one is the reply itself, which
  // may be none.
  auto answer = std::make_shared<std::optional<std::optional<std::string>>>();
  HandleMessage(data, peer, platform::ScopedCallerDeadline::FromNow(CallLimitMillis() * 1000), {},
                [answer](std::optional<std::string> reply, bool) { *answer = std::move(reply); });
  // For an event, the answer comes only once its posted completion runs on this loop, so the loop
  // is run again until then.
  while (!answer->has_value()) {
    mLoop->RunUntilIdle();
    if (!answer->has_value())
      std::this_thread::yield();
  }
  return **answer;
}

const RVPluginFunction* RVDaemonMessagePoint::Find(std::string_view name) const {
  // Scanned in table order, so a duplicated name resolves to its first entry.
  for (const RVPluginFunction& candidate : mFunctions) {
    if (name == candidate.name)
      return &candidate;
  }
  return nullptr;
}

bool RVDaemonMessagePoint::RunOwnRequest(std::string_view name) {
  StartUpOnce();
  const RVPluginFunction* function = Find(name);
  // Only functions that read no fields can run without a message.
  if (function == nullptr || function->fieldsRead != 0)
    return false;
  if (function->submit) {
    // Queued with peer 0, no deadline, no withdrawn check and no reply; true here means only that
    // it was queued.
    mWaitingEvents.push_back({function, {}, 0, platform::kNoDeadline, {}, {}});
    SubmitNext();
    return true;
  }
  // The reply fields of a function that answers at once are discarded, and |served| is not told.
  return Guarded(function->name, [&] { function->handler({}); });
}
