#pragma once
// The Qt Test classes of tests/ui share one program. Each file ends with SENVIK_QTEST_MAIN(Class)
// in place of QTEST_MAIN(Class); the program's main() (qtestMain.cpp) runs the class whose source
// file, or class name, is its first argument, as QTEST_MAIN would run it in a program of its own.
#include <QObject>
#include <QtTest>

#include <memory>

namespace senvikTest {

struct QtTestEntry {
    const char* file;
    const char* className;
    void (*initMain)();
    std::unique_ptr<QObject> (*make)();
};

bool registerQtTest(const QtTestEntry& entry);

}  // namespace senvikTest

#define SENVIK_QTEST_JOIN2(a, b) a##b
#define SENVIK_QTEST_JOIN(a, b) SENVIK_QTEST_JOIN2(a, b)
// The flag's name is unique per use, so that several test files can be compiled as one source.
#define SENVIK_QTEST_MAIN(TestObject)                                                           \
    namespace {                                                                                 \
    [[maybe_unused]] const bool SENVIK_QTEST_JOIN(senvikQtTestRegistered, __COUNTER__) =        \
        ::senvikTest::registerQtTest(                                                           \
        {__FILE__, #TestObject, [] { QTest::Internal::callInitMain<TestObject>(); },            \
         []() -> std::unique_ptr<QObject> { return std::make_unique<TestObject>(); }});         \
    }
