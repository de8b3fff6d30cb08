// Every app test runs under what main() installs on the QApplication, so that the screens under
// test take input as they do in the program.
#include <QApplication>
#include <gtest/gtest.h>

#include "app/widgets/form_wheel_guard.h"

namespace lw {
namespace {
namespace application_setup_detail {

class ProgramApplication : public ::testing::Environment {
 public:
  void SetUp() override { installFormWheelGuard(*qApp); }
};

// Registered before main(); set up once the test main has made the QApplication.
const ::testing::Environment* const kProgramApplication =
    ::testing::AddGlobalTestEnvironment(new ProgramApplication);

}  // namespace application_setup_detail
}  // namespace
}  // namespace lw
