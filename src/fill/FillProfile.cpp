#include "FillProfile.h"

#include <QFileInfo>

#include "Settings.h"

#include <optional>
#include <stdexcept>

namespace {

template <typename Profile>
auto &targetOf(Profile &p, int marker)
{
    switch (marker) {
    case 1: return p.Name;
    case 2: return p.Sex;
    case 3: return p.Folk;
    case 4: return p.Birth;
    case 5: return p.Addr;
    case 6: return p.ID;
    case 7: return p.Issue;
    case 8: return p.Begin;
    case 9: return p.End;
    case 10: return p.NewAddr;
    case 11: return p.CardIIN;
    case 12: return p.CardSN;
    case 13: return p.CardDN;
    default: throw std::out_of_range("fill target marker outside 1..13");
    }
}

const QString kEnglishName = QStringLiteral("EnglishName");

// The English name's target: empty texts when the file has none.
void loadEnglishNameTarget(const Settings &s, FillComponentInfo &t)
{
    const IniFile f = s.file();
    t.ProgramName = f.readString(kEnglishName, QStringLiteral("ProgramName"), QString());
    t.ClassName = f.readString(kEnglishName, QStringLiteral("ClassName"), QString());
    t.cName = f.readString(kEnglishName, QStringLiteral("cName"), QString());
    t.CanFill = f.readBool(kEnglishName, QStringLiteral("CanFill"), false);
    t.X = f.readInteger(kEnglishName, QStringLiteral("X"), 0);
    t.Y = f.readInteger(kEnglishName, QStringLiteral("Y"), 0);
}

// Written once captured, or when the file holds it already: a station that never used the
// target keeps its file as it was.
void saveEnglishNameTarget(const Settings &s, const FillComponentInfo &t)
{
    IniFile f = s.file();
    if (!t.CanFill && !f.valueExists(kEnglishName, QStringLiteral("CanFill")))
        return;
    f.writeString(kEnglishName, QStringLiteral("ProgramName"), t.ProgramName);
    f.writeString(kEnglishName, QStringLiteral("ClassName"), t.ClassName);
    f.writeString(kEnglishName, QStringLiteral("cName"), t.cName);
    f.writeBool(kEnglishName, QStringLiteral("CanFill"), t.CanFill);
    f.writeInteger(kEnglishName, QStringLiteral("X"), t.X);
    f.writeInteger(kEnglishName, QStringLiteral("Y"), t.Y);
}

} // namespace

FillComponentInfo &FillComponent::target(int marker) { return targetOf(*this, marker); }
const FillComponentInfo &FillComponent::target(int marker) const { return targetOf(*this, marker); }

bool LoadFillProfile(const QString &appDir, FillComponent &profile)
{
    Settings s(appDir);
    profile.AutoFill = s.autoFill();
    profile.AutoPushDatabase = s.autoPushDatabase();
    profile.ProgramName = s.programName();
    for (int marker = 1; marker <= FillComponent::TargetCount; ++marker) {
        FillComponentInfo &t = profile.target(marker);
        t.ProgramName = s.targetProgramName(marker);
        t.ClassName = s.targetClassName(marker);
        t.cName = s.targetCName(marker);
        t.CanFill = s.targetCanFill(marker);
        t.X = s.targetX(marker);
        t.Y = s.targetY(marker);
    }
    profile.bAutoHide = s.autoHide();
    profile.nAutoHideTime = s.autoHideTime();
    profile.bAutoClear = s.autoClear();
    profile.nAutoClearTime = s.autoClearTime();
    if (profile.nAutoClearTime <= 0)
        profile.nAutoClearTime = Settings::DefaultAutoClearTime;
    // Written back so that a stored 0 or less is replaced; a station without a
    // settings file starts from the defaults and creates no file for this. A refused
    // write-back is reported once the rest is read, so the profile is never left half-loaded.
    std::optional<IniWriteError> refused;
    if (QFileInfo::exists(s.filePath())) {
        try {
            s.setAutoClearTime(profile.nAutoClearTime);
        } catch (const IniWriteError &e) {
            refused = e;
        }
    }
    profile.CurBAUD = s.curBaud();
    profile.bReadNewAddr = s.readNewAddr();
    profile.MaxRecord = s.maxRecord();
    loadEnglishNameTarget(s, profile.EnglishName);
    if (refused)
        throw *refused;
    return true;
}

FillComponent LoadFillProfile(const QString &appDir)
{
    FillComponent profile;
    LoadFillProfile(appDir, profile);
    return profile;
}

bool SaveFillProfile(const QString &appDir, const FillComponent &profile)
{
    Settings s(appDir);
    s.setProgramName(profile.ProgramName);
    s.setAutoFill(profile.AutoFill);
    s.setAutoPushDatabase(profile.AutoPushDatabase);
    for (int marker = 1; marker <= FillComponent::TargetCount; ++marker) {
        const FillComponentInfo &t = profile.target(marker);
        s.setTargetProgramName(marker, t.ProgramName);
        s.setTargetClassName(marker, t.ClassName);
        s.setTargetCName(marker, t.cName);
        s.setTargetCanFill(marker, t.CanFill);
        s.setTargetX(marker, t.X);
        s.setTargetY(marker, t.Y);
    }
    s.setAutoHide(profile.bAutoHide);
    s.setAutoHideTime(profile.nAutoHideTime);
    s.setAutoClear(profile.bAutoClear);
    s.setAutoClearTime(profile.nAutoClearTime);
    s.setCurBaud(profile.CurBAUD);
    s.setReadNewAddr(profile.bReadNewAddr);
    s.setMaxRecord(profile.MaxRecord);
    saveEnglishNameTarget(s, profile.EnglishName);
    return true;
}
