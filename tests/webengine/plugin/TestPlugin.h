#pragma once
// The interface of the test library's object, known to the test and the library.
#include "platform/web/Com.h"

#include <QString>

class ITestThing {
 public:
  virtual ~ITestThing() = default;
  virtual QString Name() const = 0;
};

inline constexpr const char* kTestProgId = "PavluneTest.Thing";
