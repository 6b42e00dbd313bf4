// The synchronous notification centre: who hears a post, and what it carries.
#include "platform/notifications/NotificationCenter.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::Notification;
using platform::NotificationCenter;

// Registers lambdas with a NotificationCenter and checks what they recorded as soon as post
// returns; no event loop runs in between, because delivery is synchronous. An observer is known by
// its address, so the tests use local ints whose values play no part. A registration selects by
// name, where an empty one matches every name, and optionally by the object given to post.
TEST(NotificationCenter, UserInformationArrivesAsPostedAbsentStaysApartFromEmpty)
{
    NotificationCenter centre;
    std::vector<std::optional<QVariantMap>> seen;
    int observer = 0;
    centre.addObserver(&observer, "kNotificationA", [&](const Notification& n) { seen.push_back(n.userInfo); });
    centre.post("kNotificationA");
    centre.post("kNotificationA", {}, QVariantMap{});
    centre.post("kNotificationA", {}, QVariantMap{{"editing", true}});
    centre.post("kNotificationB", {}, QVariantMap{});
    // The post of kNotificationB has no observer here, so three of the four posts are seen.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].has_value());
    ASSERT_TRUE(seen[1].has_value());
    EXPECT_TRUE(seen[1]->isEmpty());
    EXPECT_EQ(seen[2]->value("editing"), QVariant(true));
}

TEST(NotificationCenter, RegistrationsAndRemovals)
{
    NotificationCenter centre;
    std::vector<QString> heard;
    int first = 0, second = 0;
    // The handler outlives the call that makes it, so it copies who; heard is taken by reference
    // and has to outlive the posts.
    const auto record = [&](const char* who) { return [&, who](const Notification& n) { heard.push_back(who + (":" + n.name)); }; };
    centre.addObserver(&first, "A", record("first"));
    centre.addObserver(&first, "A", record("first")); // twice: heard twice
    centre.addObserver(&first, "B", record("first"));
    centre.addObserver(&second, "", record("second")); // every name
    centre.addObserver(&second, "A", record("second-from-1"), 1);
    // Object 2 does not match the registration for object 1, while those made without an object
    // hear it. Delivery follows the order of registration.
    centre.post("A", 2);
    EXPECT_EQ(heard, (std::vector<QString>{"first:A", "first:A", "second:A"}));

    heard.clear();
    centre.post("A", 1);
    EXPECT_EQ(heard, (std::vector<QString>{"first:A", "first:A", "second:A", "second-from-1:A"}));

    // One removal by name removes both registrations; the other names stay.
    heard.clear();
    centre.removeObserver(&first, "A");
    centre.post("A");
    centre.post("B");
    EXPECT_EQ(heard, (std::vector<QString>{"second:A", "first:B", "second:B"}));

    // Without a name, removal drops all that the observer has left: two registrations of second,
    // then the "B" one of first.
    centre.removeObserver(&second);
    centre.removeObserver(&first);
    EXPECT_EQ(centre.observerCount(), 0u);
}

TEST(NotificationCenter, ObserversMayComeAndGoDuringAPost)
{
    NotificationCenter centre;
    std::vector<QString> heard;
    int remover = 0, removed = 0, added = 0;
    // This handler changes the registrations while the post is still going through them.
    centre.addObserver(&remover, "A", [&](const Notification&) {
        heard.push_back("remover");
        centre.removeObserver(&removed);
        centre.addObserver(&added, "A", [&](const Notification&) { heard.push_back("added"); });
    });
    centre.addObserver(&removed, "A", [&](const Notification&) { heard.push_back("removed"); });
    centre.post("A");
    EXPECT_EQ(heard, std::vector<QString>{"remover"}) << "removed before its turn, added after the post began";
    heard.clear();
    // The remover adds another registration in this run too, but it has to wait for the next post,
    // so "added" is heard once.
    centre.post("A");
    EXPECT_EQ(heard, (std::vector<QString>{"remover", "added"}));
}

} // namespace
