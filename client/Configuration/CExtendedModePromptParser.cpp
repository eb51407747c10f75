/*
 * Fills the extended-mode warnings: variable 1 is the time critical mark divided by 60 in whole
 * numbers, so 150 seconds shows as 2; other numbers stay placeholders.
 */
#include "client/Configuration/CExtendedModePromptParser.h"

#include "client/Configuration/CClientConfiguration.h"

CExtendedModePromptParser::CExtendedModePromptParser(const CClientConfiguration* configuration)
    : mConfiguration(configuration) {}

CExtendedModePromptParser::~CExtendedModePromptParser() = default;

CString CExtendedModePromptParser::GetVariable(int number) {
  if (number != 1) {
    return Placeholder(number);
  }
  CString text;
  text.Format("%d", mConfiguration->GetTimeCriticalMark() / 60);
  return text;
}
