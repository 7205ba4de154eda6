/*
 * Builds the application once, with static arguments because QCoreApplication refers to argc and
 * argv throughout its lifetime.
 */
#include "coreApp.h"

#include <QCoreApplication>

namespace testsupport {

void ensure_core_app()
{
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "senvik-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

}  // namespace testsupport
