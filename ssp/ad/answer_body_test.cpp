/*
 * Pins the exact bytes of both bodies, so a change of field order, number format, escaping or line
 * feed fails here.
 */
#include "ssp/ad/answer_body.h"

#include <gtest/gtest.h>

namespace ad {
namespace {

TEST(AnswerBody, Shapes) {
    EXPECT_EQ(AdsBody({}), "{\"ads\":{}}\n");
    EXPECT_EQ(MessageBody("Request Error"), "{\"message\":\"Request Error\"}\n");
    EXPECT_EQ(MessageBody("a<b"), "{\"message\":\"a\\u003cb\"}\n");

    // Fields left unset, such as BidID, have no member in the expected text, while b's unset Adm
    // and Price still appear as "" and 0.
    customapi::CustomResponse a, b;
    a.ID = "r";
    a.Imp = "a";
    a.Adm = "<div>";
    a.Price = 1.5;
    b.ID = "r";
    b.Imp = "b";
    // Keys in byte order: upper case before lower case, "a" before "b".
    EXPECT_EQ(AdsBody({{"b", b}, {"a", a}, {"B", b}}),
              "{\"ads\":{\"B\":{\"id\":\"r\",\"imp\":\"b\",\"adm\":\"\",\"price\":0},"
              "\"a\":{\"id\":\"r\",\"imp\":\"a\",\"adm\":\"\\u003cdiv\\u003e\",\"price\":1.5},"
              "\"b\":{\"id\":\"r\",\"imp\":\"b\",\"adm\":\"\",\"price\":0}}}\n");
}

}  // namespace
}  // namespace ad
