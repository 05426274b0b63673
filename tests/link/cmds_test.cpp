/*
 * Pins down the shared command tables and the dictionary type they are built on. The first tests
 * read the tables that the cmds functions return and check their sizes, the identity of their
 * records and look-up in any case. The later ones fill small CommandDict objects with shared
 * Command records. Their common rule is that a record is filed under its own name in upper case,
 * whatever key the caller gives; setdefault is the exception and files under the caller's key.
 */
#include "link/cmds.h"

#include <gtest/gtest.h>

namespace kalvix {
namespace {

TEST(Vocabulary, TablesHoldTheirCommandCounts) {
    EXPECT_EQ(cmds::general().size(), 14u);
    EXPECT_EQ(cmds::laser().size(), 22u);
    EXPECT_EQ(cmds::pilot().size(), 2u);
    EXPECT_EQ(cmds::tec().size(), 6u);
    for (const auto& [prefix, table] : cmds::tec()) EXPECT_EQ(table.size(), 20u) << prefix;
    // Four prefixes against the six tables of tec(): "1" and "2" are reached through tec() itself,
    // as the next test does.
    EXPECT_EQ(cmds::tecPrefixes(), (std::vector<std::string>{"L", "C", "3", "4"}));
    // The sum of the tables above: 14 + 22 + 2 + 6 * 20 = 158. A name held by two of them would
    // make the merged table smaller.
    EXPECT_EQ(cmds::all().size(), 158u);
}

// Addresses are compared, not contents: a table that held copies of equal records would fail here.
TEST(Vocabulary, TablesShareRecordsAndNamedTecTablesAreTheSameObjects) {
    EXPECT_EQ(cmds::all().at("LCT").get(), cmds::laser().at("LCT").get());
    EXPECT_EQ(cmds::all().at("1TA").get(), cmds::tec().at("1").at("1TA").get());
    EXPECT_EQ(&cmds::tecL(), &cmds::tec().at("L"));
    EXPECT_EQ(&cmds::tecC(), &cmds::tec().at("C"));
    EXPECT_EQ(&cmds::tec3(), &cmds::tec().at("3"));
    EXPECT_EQ(&cmds::tec4(), &cmds::tec().at("4"));
    EXPECT_EQ(cmds::tec().at("2").at("2TCMC")->typ(), ValueType::Int);
}

TEST(Vocabulary, LookUpIgnoresCase) {
    const auto& all = cmds::all();
    for (const char* name : {"lct", "Lct", "LCT"}) {
        ASSERT_TRUE(all.has_key(name)) << name;
        EXPECT_EQ(all.at(name).get(), all.at("LCT").get()) << name;
        EXPECT_EQ(all[name]->name(), "LCT");
    }
    EXPECT_TRUE(all.contains("1ta"));
    // get answers an unknown name with null, while at throws an error that can be caught either as
    // CommandLookupError or as the standard out_of_range.
    EXPECT_EQ(all.get("nope"), nullptr);
    EXPECT_THROW(all.at("nope"), CommandLookupError);
    EXPECT_THROW(all.at("nope"), std::out_of_range);
}

TEST(Command, TextForm) {
    EXPECT_EQ(cmds::all().at("GMS")->toString(), "<Command|name:GMS,typ:int,rw,action>");
    EXPECT_EQ(cmds::all().at("GD")->toString(), "<Command|name:GD,typ:str,ro,action>");
    EXPECT_EQ(cmds::all().at("L")->toString(), "<Command|name:L,typ:bool,rw,state>");
    // An absent type prints as None, and the two false flags come out as "ro" and "action".
    EXPECT_EQ(Command("X", std::nullopt, false, false).toString(),
              "<Command|name:X,typ:None,ro,action>");
}

TEST(CommandDict, StoresUnderTheRecordsOwnUpperCasedName) {
    CommandDict table;
    auto lower = std::make_shared<Command>("lct", ValueType::Float);
    table.store("SOMETHING", lower);
    EXPECT_FALSE(table.has_key("SOMETHING"));
    EXPECT_EQ(table.keys(), std::vector<std::string>{"LCT"});
    // Only the key is upper-cased; the record keeps the spelling it was made with.
    EXPECT_EQ(table.at("LCT")->name(), "lct");

    auto replacement = std::make_shared<Command>("LCT", ValueType::Int);
    // "LCT" and "lct" give the same key, so the later record takes the place of the earlier one
    // and the size stays 1.
    table.append(replacement);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at("lct"), replacement);

    // A null record has no name to file it under, so it is refused and the table stays as it was.
    EXPECT_THROW(table.insert(nullptr), TypeError);
    EXPECT_EQ(table.size(), 1u);
}

TEST(CommandDict, RemovalOperations) {
    auto a = std::make_shared<Command>("A", ValueType::Bool);
    auto b = std::make_shared<Command>("B", ValueType::Bool);
    CommandDict table{a, b};

    // For a missing name pop returns its fallback, null by default, and remove does nothing; only
    // erase treats it as an error.
    EXPECT_EQ(table.pop("missing"), nullptr);
    EXPECT_EQ(table.pop("missing", a), a);
    table.remove("missing");
    EXPECT_EQ(table.size(), 2u);
    EXPECT_THROW(table.erase("missing"), CommandLookupError);

    EXPECT_EQ(table.pop("a"), a);
    table.remove("B");
    EXPECT_TRUE(table.empty());
    table.insert(a);
    table.erase("a");
    EXPECT_TRUE(table.empty());
}

TEST(CommandDict, SetDefaultStoresUnderUpperCasedNameWithoutTypeTest) {
    auto a = std::make_shared<Command>("A", ValueType::Bool);
    CommandDict table{a};
    // The key exists in upper case, so the stored record comes back and the null default is
    // ignored.
    EXPECT_EQ(table.setdefault("a", nullptr), a);
    auto other = std::make_shared<Command>("other", ValueType::Int);
    // Filed as "X" after the key, not as "OTHER" after the record.
    EXPECT_EQ(table.setdefault("x", other), other);
    EXPECT_EQ(table.get("X"), other);
    // A null default is stored too. A null result therefore does not prove that the key is
    // missing; has_key does.
    EXPECT_EQ(table.setdefault("y"), nullptr);
    EXPECT_TRUE(table.has_key("Y"));
}

TEST(CommandDict, BuildersIgnoreSuppliedKeys) {
    auto a = std::make_shared<Command>("a", ValueType::Bool);
    auto b = std::make_shared<Command>("B", ValueType::Int);
    // The second argument has no effect: "A" yields a, not b.
    const auto fromKeys = CommandDict::fromkeys({a, b}, b);
    EXPECT_EQ(fromKeys.at("A"), a);
    EXPECT_EQ(fromKeys.at("B"), b);

    const CommandDict fromMap(std::map<std::string, CommandPtr>{{"k1", a}, {"k2", b}});
    EXPECT_EQ(fromMap.size(), 2u);
    EXPECT_TRUE(fromMap.has_key("A") && fromMap.has_key("B"));

    CommandDict updated;
    // std::map hands out its entries in key order, so "1" is sure to come before the null under
    // "2". The update is not rolled back when it throws.
    EXPECT_THROW(updated.update(std::map<std::string, CommandPtr>{{"1", a}, {"2", nullptr}}),
                 TypeError);
    EXPECT_TRUE(updated.has_key("A"));  // stored before the failing entry
}

}  // namespace
}  // namespace kalvix
