#include "client/Configuration/CPromptParser.h"

#include <algorithm>
#include <cmath>
#include <string>

CPromptParser::~CPromptParser() = default;

void CPromptParser::Parse(CString& out, const CString& prompt) {
  // The scan runs over the UTF-16 text so that characters outside ISO
  // Latin-1 pass through unchanged.
  const std::u16string& text = prompt.GetUnicode();
  std::u16string result;
  result.reserve(text.size());

  size_t position = 0;
  while (position < text.size()) {
    const size_t percent = text.find(u'%', position);
    if (percent == std::u16string::npos) {
      result.append(text, position, std::u16string::npos);
      break;
    }
    result.append(text, position, percent - position);
    if (percent + 1 >= text.size()) {
      result.push_back(u'%');
      break;
    }
    const char16_t next = text[percent + 1];
    if (next >= u'1' && next <= u'9') {
      result += GetVariable(static_cast<int>(next - u'0')).GetUnicode();
      position = percent + 2;
    } else if (next == u'%') {
      result.push_back(u'%');
      position = percent + 2;
    } else {
      // The character after the "%" is ordinary text and is copied on the
      // next round.
      result.push_back(u'%');
      position = percent + 1;
    }
  }
  out = result;
}

CString CPromptParser::Placeholder(int number) {
  CString text;
  text.Format("%%%d", number);
  return text;
}

CString CPromptParser::MinutesLeft(const COleDateTimeSpan& remaining, int32_t markSeconds) {
  // 64 bits and a bounded conversion: a span far beyond any session (or not
  // a number) must neither overflow nor be undefined.
  constexpr double kLimit = 9.0e15;
  double whole = std::trunc(remaining.GetTotalSeconds());
  if (std::isnan(whole)) {
    whole = 0.0;
  }
  whole = std::clamp(whole, -kLimit, kLimit);
  const int64_t seconds = static_cast<int64_t>(whole) + 30;
  const int64_t minutes = std::min<int64_t>(seconds, markSeconds) / 60;
  CString text;
  text.Format("%lld", static_cast<long long>(minutes));
  return text;
}
