#include "client/Comms/CRVServerException.h"

#include <gtest/gtest.h>

#include "library/hx/HXException.h"

namespace {

TEST(CRVServerExceptionTest, CarriesTheCodeAndTheMessageUnchanged) {
  try {
    throw CRVServerException(514, CString("Unknown client (%s not known)"));
  } catch (const HXException& e) {
    // Callers that do not care which error it was catch the base.
    const auto* server_error = dynamic_cast<const CRVServerException*>(&e);
    ASSERT_NE(nullptr, server_error);
    EXPECT_EQ(514, server_error->GetErrorCode());
    EXPECT_STREQ("Unknown client (%s not known)", e.GetMessageText());
  }
}

}  // namespace
