#pragma once
// One row of a table of request bodies checked before anything is done with
// them: accepted when `error` is empty, else a 400 "bicim" with that text
// ("JSON" stands for any refusal of the JSON reader).
#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "eslik/src/yardimci.h"

namespace corvak::eslik {

inline void expect_body_check(const std::expected<void, ApiError>& checked,
                              const std::string& error, const std::string& name) {
  if (error.empty()) {
    EXPECT_TRUE(checked) << name << ": " << checked.error().text();
    return;
  }
  ASSERT_FALSE(checked) << name;
  EXPECT_EQ(checked.error().status, 400) << name;
  EXPECT_EQ(checked.error().code, "bicim") << name;
  if (error == "JSON")
    EXPECT_EQ(checked.error().message.rfind("JSON okunamadı: ", 0), 0u)
        << name << ": " << checked.error().message;
  else
    EXPECT_EQ(checked.error().message, error) << name;
}

}  // namespace corvak::eslik
