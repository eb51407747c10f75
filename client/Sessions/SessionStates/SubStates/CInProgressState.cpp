#include "client/Sessions/SessionStates/SubStates/CInProgressState.h"

#include "client/Sessions/SessionStates/CInProgressSessionState.h"

CInProgressState::CInProgressState(const Context& context, const char* name)
    : mOwner(context.owner),
      mSession(context.session),
      mSessionData(context.sessionData),
      mHistorian(context.historian),
      mServerLink(context.serverLink),
      mName(name) {}

CInProgressState::~CInProgressState() = default;

void CInProgressState::ChangeSubStateTo(CInProgressState* newSubState) {
  mOwner->ChangeSubState(newSubState, this);
}
