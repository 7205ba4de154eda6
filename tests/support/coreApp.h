#pragma once

// A QCoreApplication for GoogleTest programs that use Qt parts needing one (the SQL drivers are
// plugins, loaded only with an application object). Created on first use, kept to the end.
// Defined in coreApp.cpp, so that Qt's keyword macros stay out of the tests that include this.
namespace testsupport {

void ensure_core_app();

}  // namespace testsupport
