// Registry of the unit test objects run by editor_tests.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

using KlTestFactory = std::function<QObject*()>;

std::vector<KlTestFactory>& klEditorTestObjects();

// Registers a test class at start-up: KL_REGISTER_TEST(TestKlParams)
#define KL_REGISTER_TEST(Class)                                                  \
    namespace {                                                                  \
    const bool registered##Class = [] {                                          \
        klEditorTestObjects().push_back([] { return static_cast<QObject*>(new Class); }); \
        return true;                                                             \
    }();                                                                         \
    }
