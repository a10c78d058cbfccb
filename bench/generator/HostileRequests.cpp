/*
 * Assembles JSON requests as plain strings, each stretched along one dimension until its size
 * nears the target. Two helpers supply the nested frame of spell and episode, and hostileRequests
 * works through the shapes in turn, appending each to one vector. Shapes that stretch a single
 * episode hand grownAdmittedSpell a small lambda for the repeated piece; the others grow their own
 * list or string and wrap it at the end. Nothing is escaped, so pieces passed between the helpers
 * must already be JSON fragments with their commas in place.
 */
#include "generator/HostileRequests.h"

#include <array>
#include <string_view>

namespace velmar::bench {
namespace {

// An admitted episode that groups normally on the demo data, without its
// diagnosis and procedure lists and without the closing brace.
constexpr std::string_view admittedEpisodeHead =
    R"({"Id":"1","PROCODET":"RXX","Age":"67","SEX":"1","CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"21",)"
    R"("DISDEST":"19","DISMETH":"1","EpiDur":"4","MAINSPEF":"320","TRETSPEF":"320","NEOCARE":"8")";
constexpr std::string_view admittedLists = R"("Diagnosis":["I219","N185","E119"],"Procedure":["K634"])";
constexpr std::array<std::string_view, 4> diagnoses{"I219", "N185", "E119", "K802"};
constexpr std::array<std::string_view, 5> procedures{"K634", "J183", "Y751", "W371", "Z941"};
constexpr std::array<std::string_view, 6> extraItemNames{"AdmiType", "EpiDurValue", "ProcedureOld",
                                                         "NoSuchItem", "HRG",         "DiagnosisCC"};
constexpr std::array<std::string_view, 4> investigations{"05", "01", "03", "12"};
constexpr std::array<std::string_view, 4> treatments{"12", "01", "02", "99"};

// `members` is pasted in after a comma, so it must hold at least one member for the result to be
// valid JSON. The empty call in grownAdmittedSpell only measures length.
std::string admittedEpisode(std::size_t id, std::string_view members) {
    std::string episode(admittedEpisodeHead);
    // The nine characters replaced are the opening brace and the whole Id member of the head, so
    // this count must follow any change to that first member. Id 12 makes the episode one byte
    // longer.
    episode.replace(0, 9, R"({"Id":")" + std::to_string(id) + '"');
    episode += ',';
    episode += members;
    episode += '}';
    return episode;
}

// `spellMembers` and `requestMembers` land directly behind a finished member, so each must bring
// its own leading comma unless it is empty. `episodes` is the inside of the array, without
// brackets.
std::string spell(std::string_view method, std::string_view spellId, std::string_view spellMembers,
                  std::string_view episodes, std::string_view requestMembers = {}) {
    std::string text = R"({"Group":")";
    text += method;
    text += R"(","Spell":{"Id":")";
    text += spellId;
    text += '"';
    text += spellMembers;
    text += R"(,"Episodes":[)";
    text += episodes;
    text += "]}";
    text += requestMembers;
    text += '}';
    return text;
}

// An admitted one-episode spell whose episode members begin with `first`, are
// grown by `grow` until the request reaches `targetBytes`, and end with `last`.
template <class Grow>
std::string grownAdmittedSpell(std::size_t targetBytes, std::string_view first, Grow grow, std::string_view last = {}) {
    std::string members(first);
    // The frame is all that surrounds the members, the joining comma and the closing `last`
    // included. With a target of 1000 and a frame of 250, growth stops once the members hold 750
    // bytes or more.
    const std::size_t frame = spell("APC", "S", "", admittedEpisode(1, "")).size() + last.size();
    // `grow` must lengthen the text on each call, or this loop never ends. It does not run at all
    // when the frame and `first` already reach the target.
    for (std::size_t count = 0; frame + members.size() < targetBytes; ++count) grow(members, count);
    members += last;
    return spell("APC", "S", "", admittedEpisode(1, members));
}

// Appends element `index` of an array of strings that cycles through `codes`.
template <std::size_t size>
void appendCycle(std::string& text, const std::array<std::string_view, size>& codes, std::size_t index) {
    // Element 0 alone goes without a comma, so callers count up from 0 on an empty list.
    if (index > 0) text += ',';
    text += '"';
    text += codes[index % size];
    text += '"';
}

}  // namespace

std::vector<HostileRequest> hostileRequests(std::size_t targetBytes) {
    std::vector<HostileRequest> requests;
    const auto add = [&](std::string shape, std::string method, std::string text) {
        requests.push_back(HostileRequest{std::move(shape), std::move(method), std::move(text)});
    };

    add("a list member repeated, one code each", "APC",
        grownAdmittedSpell(targetBytes, R"("Procedure":["K634"])", [](std::string& members, std::size_t count) {
            members += R"(,"Diagnosis":[")";
            members += diagnoses[count % diagnoses.size()];
            members += R"("])";
        }));
    add("a list member repeated, two codes each", "APC",
        grownAdmittedSpell(targetBytes, R"("Procedure":["K634"])", [](std::string& members, std::size_t) {
            members += R"(,"Diagnosis":["I219","N185"])";
        }));
    add("an unknown list member repeated", "APC",
        grownAdmittedSpell(targetBytes, admittedLists, [](std::string& members, std::size_t) {
            members += R"(,"Unknown":["x"])";
        }));
    add("a single-valued member repeated", "APC",
        grownAdmittedSpell(targetBytes, admittedLists, [](std::string& members, std::size_t count) {
            members += R"(,"Age":")";
            // Ages run from 20 to 79 and then start again, so neighbouring repeats differ in
            // value.
            members += std::to_string(20 + count % 60);
            members += '"';
        }));
    add("one long diagnosis array", "APC",
        grownAdmittedSpell(
            targetBytes, R"("Procedure":["K634"],"Diagnosis":[)",
            [](std::string& members, std::size_t count) { appendCycle(members, diagnoses, count); }, "]"));
    add("one long procedure array", "APC",
        grownAdmittedSpell(
            targetBytes, R"("Diagnosis":["I219"],"Procedure":[)",
            [](std::string& members, std::size_t count) { appendCycle(members, procedures, count); }, "]"));
    {
        std::string episodes;
        // The 40 bytes allowed for are fewer than the spell around the list adds, so the finished
        // request still reaches the target.
        for (std::size_t count = 0; episodes.size() + 40 < targetBytes; ++count) {
            if (count > 0) episodes += ',';
            episodes += admittedEpisode(count + 1, admittedLists);
        }
        add("many episodes in one spell", "APC", spell("APC", "S", "", episodes));
    }
    {
        std::string days;
        for (std::size_t count = 0; days.size() + 40 < targetBytes; ++count) {
            if (count > 0) days += ',';
            days += R"({"Id":")" + std::to_string(count + 1) +
                    R"(","CCDate":"20230401","DISDATE":"20230403","DISMETH":"1","PCC_CCUF":"16","CCAC":["05","13"]})";
        }
        add("many critical-care days in one spell", "PCC", spell("PCC", "S", "", days));
    }
    {
        std::string names;
        // The same names go into both arrays, hence the doubled size.
        for (std::size_t count = 0; 2 * names.size() + 600 < targetBytes; ++count) {
            appendCycle(names, extraItemNames, count);
        }
        add("many extra items", "APC",
            spell("APC", "S", "", admittedEpisode(1, admittedLists),
                  R"(,"ExtraSpellItems":[)" + names + R"(],"ExtraEpisodeItems":[)" + names + "]"));
    }
    {
        const std::size_t half = targetBytes / 2;
        const std::string longCode(half, 'D');
        add("long strings", "APC",
            spell("APC", std::string(half, 'S'), "",
                  admittedEpisode(1, R"("Diagnosis":["I219",")" + longCode + R"("],"Procedure":["K634"])")));
    }
    {
        // Half the bytes open arrays and half close them, which keeps the nesting balanced: a
        // target of 1000 gives 500 levels.
        const std::size_t depth = targetBytes / 2;
        std::string deep = R"(,"Deep":)";
        deep.append(depth, '[');
        deep.append(depth, ']');
        add("deep nesting", "APC", spell("APC", "S", deep, admittedEpisode(1, admittedLists)));
    }
    {
        // Every investigation meets every treatment: the pairs grow with the
        // square of the lists, the request only with their sum.
        std::string invest;
        std::string treat;
        // The codes of both tables are two characters long, so the lists stay equal in size and
        // `invest` can stand for both. At a target of 10,100 each list holds 1001 codes, about a
        // million pairs.
        for (std::size_t count = 0; 2 * invest.size() + 100 < targetBytes; ++count) {
            appendCycle(invest, investigations, count);
            appendCycle(treat, treatments, count);
        }
        add("long investigation and treatment lists", "EM",
            spell("EM", "S", "", R"({"Id":"1","Age":"45","Invest":[)" + invest + R"(],"Treat":[)" + treat + "]}"));
    }
    return requests;
}

}  // namespace velmar::bench
