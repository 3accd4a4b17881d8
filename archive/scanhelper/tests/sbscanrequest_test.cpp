// The choice of the source value from device lists as SANE backends give them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sbscanrequest.h"

namespace halvo {
namespace {

// Duplex counts only together with the feeder. A source that names duplex is preferred; without
// one the plain feeder is chosen and UseDuplexOption tells the caller to ask for both sides
// separately.
TEST(ScanSources, TheChooserOverRealDeviceLists) {
    const std::vector<std::string> four = {"Flatbed", "ADF Front", "ADF Back", "ADF Duplex"};
    const std::vector<std::string> two = {"Flatbed", "Automatic Document Feeder"};
    struct Case {
        const std::vector<std::string>* sources;
        bool feeder, duplex;
        std::string source;
        bool duplexOption;
    };
    // With the four-source list, feeder without duplex must give "ADF Front", not the back or
    // duplex entry.
    for (const Case& c : {Case{&four, false, false, "Flatbed", false}, Case{&four, true, false, "ADF Front", false},
                          Case{&four, true, true, "ADF Duplex", false}, Case{&four, false, true, "Flatbed", false},
                          Case{&two, true, false, "Automatic Document Feeder", false},
                          Case{&two, true, true, "Automatic Document Feeder", true},
                          Case{&two, false, false, "Flatbed", false}}) {
        const TsbSourceChoice choice = ChooseScanSource(*c.sources, c.feeder, c.duplex);
        EXPECT_EQ(choice.Source, c.source);
        EXPECT_EQ(choice.UseDuplexOption, c.duplexOption);
    }
    // When no name in the list fits, the choice is an empty source, not the first entry.
    EXPECT_EQ(ChooseScanSource({"Normal", "Transparency"}, false, false).Source, "");
}

}  // namespace
}  // namespace halvo
