// A join link that leads to one of the account's own computers: which computer it is, and
// that the join goes to that computer as its owner instead of playing the link as a guest.

#include "cloud/cloud.h"
#include "session/join.h"
#include "session/play.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

namespace own_link_cases {

cloud::Computer computer(std::string id, std::string url,
                         std::vector<link_proto::direct_endpoint_t> endpoints = {}) {
  cloud::Computer c;
  c.id = std::move(id);
  c.name = "Desk";
  c.url = std::move(url);
  if (!endpoints.empty()) {
    c.direct = cloud::DirectInfo{std::move(endpoints), std::string(64, 'a'), std::nullopt};
  }
  return c;
}

session::LinkTarget link(std::string address, std::string host) {
  return {std::move(address), std::move(host), 443, std::nullopt, false};
}

TEST(OwnComputerLinks, PageAddressOrEndpointHost) {
  const auto lan = [](std::string address) {
    return link_proto::direct_endpoint_t{link_proto::endpoint_kind_e::lan, std::move(address), 47990, 47989};
  };
  const std::vector<cloud::Computer> mine{
      computer("c-page", "https://cloud.test/c/abc/"),
      computer("c-file", "https://cloud.test/d/xyz/page"),
      computer("c-lan", "https://cloud.test/e/", {lan("192.0.2.7")}),
      computer("c-name", "https://cloud.test/f/", {lan("Desk.Local")}),
      computer("c-v6", "https://cloud.test/g/", {lan("[2001:db8::5]")}),
  };
  const std::vector<std::pair<session::LinkTarget, std::optional<std::string>>> cases{
      {link("https://cloud.test/c/abc/view#t=code", "cloud.test"), "c-page"},
      {link("https://cloud.test/c/abc/view///?x=1#t=code", "cloud.test"), "c-page"},
      {link("https://CLOUD.test:443/c/abc/view", "cloud.test"), "c-page"},
      {link("https://cloud.test/d/xyz/view#t=1", "cloud.test"), "c-file"},
      {link("https://cloud.test/d/xyz/page/view#t=1", "cloud.test"), std::nullopt},
      {link("https://cloud.test:8443/c/abc/view", "cloud.test"), std::nullopt},
      {link("http://cloud.test/c/abc/view", "cloud.test"), std::nullopt},
      {link("https://cloud.test/c/abc/", "cloud.test"), std::nullopt},
      {link("https://192.0.2.7:47990/#t=1", "192.0.2.7"), "c-lan"},
      {link("https://desk.local:47990/#t=1", "desk.LOCAL"), "c-name"},
      {link("https://[2001:db8::5]:47990/#t=1", "2001:db8::5"), "c-v6"},
      {link("https://192.0.2.8:47990/#t=1", "192.0.2.8"), std::nullopt},
  };
  for (const auto& [target, id] : cases) {
    EXPECT_EQ(session::own_computer_of_link(mine, target), id) << target.link;
  }
  EXPECT_EQ(session::own_computer_of_link({}, cases[0].first), std::nullopt);
}

TEST(OwnComputerLinks, TheJoinConnectsAsTheOwner) {
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  webshell::Builder builder;
  const auto app = fixture.build(builder);
  const auto client = std::make_shared<cloud::Cloud>("https://cloud.test", nullptr, nullptr, "Desk");
  client->edit_account([](cloud::AccountSnapshot& account) {
    account.account = cloud::Account{cloud::AccountRef{"482193", "Fen"}};
    account.computers = cloud::ComputersResponse{{computer("c-page", "https://cloud.test/c/abc/")}, {}};
  });
  app.manage(client);
  std::vector<std::pair<std::string, session::EntryKind>> connected;
  auto parts = std::make_shared<session::BodyParts>();
  parts->connect_computer = [&](const webshell::App&, const std::string& id, session::EntryKind entry) {
    connected.emplace_back(id, entry);
    return std::optional<std::string>{"asked the cloud"};
  };
  app.manage(parts);
  EXPECT_EQ(session::join(app, link("https://cloud.test/c/abc/view#t=code", "cloud.test")), "asked the cloud");
  ASSERT_EQ(connected.size(), 1U);
  EXPECT_EQ(connected[0].first, "c-page");
  EXPECT_EQ(connected[0].second, session::EntryKind::own);
  // Another host's link is played as a guest: here it lacks its code.
  EXPECT_EQ(session::join(app, link("https://elsewhere.test/view", "elsewhere.test")),
            "The invite link is missing its code.");
  EXPECT_EQ(connected.size(), 1U);
}

} // namespace own_link_cases
