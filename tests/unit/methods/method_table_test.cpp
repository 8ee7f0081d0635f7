// The method table is the one place that knows a method: every other part
// reads its rows, so a row left half filled shows up far from here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "methods/method_names.h"
#include "methods/method_table.h"
#include "resources/texts.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

TEST(MethodTable, EveryRowIsWholeAndFoundByItsNumberAndWord) {
    unsigned count = 0;
    const MethodInfo* rows = methodRows(&count);
    ASSERT_GT(count, 0u);
    std::set<std::string> words;
    for (unsigned i = 0; i < count; ++i) {
        const MethodInfo& m = rows[i];
        SCOPED_TRACE("method " + std::to_string(m.number));
        if (i > 0) {
            EXPECT_LT(rows[i - 1].number, m.number) << "rows in the order of their numbers, each once";
        }
        EXPECT_EQ(findMethod(m.number), &m);
        ASSERT_NE(m.name, nullptr);
        EXPECT_STRNE(m.name, "");
        if (m.listName) {
            EXPECT_NE(stringText(m.listName), nullptr) << "a list name the string table has";
        }
        EXPECT_EQ(methodListName(m.number), m.listName ? m.listName : int(IDS_METHOD_UNKNOWN));
        if (m.id) {
            EXPECT_TRUE(words.insert(m.id).second) << m.id << " names two methods";
            EXPECT_EQ(findMethodById(m.id), &m);
        }
        if (!m.routine) {
            // Named only, for messages: nothing decodes it, so nothing goes ahead or is written.
            EXPECT_EQ(m.memory, nullptr);
            EXPECT_EQ(m.ahead, AheadPolicy::Never);
            EXPECT_EQ(m.id, nullptr);
            EXPECT_EQ(m.listName, 0);
            continue;
        }
        EXPECT_GE(m.versionNeeded, 10);
        EXPECT_TRUE(hasRoutine(m.number));
    }
    EXPECT_EQ(findMethod(0xFFFF), nullptr);
    EXPECT_EQ(methodListName(0xFFFF), IDS_METHOD_UNKNOWN);
    EXPECT_EQ(findMethodById("ppmd"), nullptr);
}

// pack names the writer's methods by the table's words and writes only what
// the extractor reads.
TEST(MethodTable, EveryMethodTheWriterWritesHasAWordAndARoutine) {
    size_t count = 0;
    const writer::WritableMethod* writable = writer::writableMethods(&count);
    std::set<uint16_t> written;
    for (size_t i = 0; i < count; ++i) {
        const MethodInfo* m = findMethod(writable[i].method);
        ASSERT_NE(m, nullptr) << "method " << writable[i].method;
        EXPECT_NE(m->id, nullptr) << m->name;
        EXPECT_NE(m->routine, nullptr) << m->name;
        EXPECT_EQ(writer::writableMethod(writable[i].method), &writable[i]);
        EXPECT_TRUE(written.insert(writable[i].method).second) << m->name << " written twice";
        EXPECT_LE(writable[i].defaultLevel, writable[i].mostLevel);
    }
    unsigned rowCount = 0;
    const MethodInfo* rows = methodRows(&rowCount);
    for (unsigned i = 0; i < rowCount; ++i) {
        if (rows[i].id) {
            EXPECT_TRUE(written.count(rows[i].number)) << rows[i].id << " is a word the writer lacks";
        }
    }
}

}  // namespace
}  // namespace ombrex
