#pragma once

namespace velmar::item {

// The names of the data items the grouping code reads and writes, each
// spelt once. Grouping refers to items only through these constants (the
// check scripts/check-item-names keeps it so), so a misspelt name does not
// compile instead of silently creating a new item on the record. The names
// are the dataset's own, compared exactly and case-sensitively.

inline constexpr char ACC_CCUF[] = "ACC_CCUF";
inline constexpr char ACCDays[] = "ACCDays";
inline constexpr char ACSD[] = "ACSD";
inline constexpr char ADMIMETH[] = "ADMIMETH";
inline constexpr char ADMISORC[] = "ADMISORC";
inline constexpr char AdmiType[] = "AdmiType";
inline constexpr char AdmiTypeNE[] = "AdmiTypeNE";
inline constexpr char AEPatGroup[] = "AEPatGroup";
inline constexpr char Age[] = "Age";
inline constexpr char Age_days[] = "Age_days";
inline constexpr char AgeType[] = "AgeType";
inline constexpr char ALT_HRG[] = "ALT_HRG";
inline constexpr char ARSD[] = "ARSD";
inline constexpr char BCSD[] = "BCSD";
inline constexpr char BP[] = "BP";
inline constexpr char BRSD[] = "BRSD";
inline constexpr char BurnHRG[] = "BurnHRG";
inline constexpr char Calc_CC_Days[] = "Calc_CC_Days";
inline constexpr char CC_Discharge_Date[] = "CC_Discharge_Date";
inline constexpr char CC_Start_Date[] = "CC_Start_Date";
inline constexpr char CCAC[] = "CCAC";
inline constexpr char CCDate[] = "CCDate";
inline constexpr char CCL2D[] = "CCL2D";
inline constexpr char CCL3D[] = "CCL3D";
inline constexpr char CLASSPAT[] = "CLASSPAT";
inline constexpr char CRITICALCAREDAYS[] = "CRITICALCAREDAYS";
inline constexpr char DGVP[] = "DGVP";
inline constexpr char DiagHRG[] = "DiagHRG";
inline constexpr char Diagnosis[] = "Diagnosis";
inline constexpr char DiagnosisCC[] = "DiagnosisCC";
inline constexpr char DISDATE[] = "DISDATE";
inline constexpr char DISDEST[] = "DISDEST";
inline constexpr char DISMETH[] = "DISMETH";
inline constexpr char DomCC[] = "DomCC";
inline constexpr char DomTraumaProcedure[] = "DomTraumaProcedure";
inline constexpr char DSD[] = "DSD";
inline constexpr char EpiCount[] = "EpiCount";
inline constexpr char EpiDur[] = "EpiDur";
inline constexpr char EpiDurArray[] = "EpiDurArray";
inline constexpr char EpiDurValue[] = "EpiDurValue";
inline constexpr char ExceptHRG[] = "ExceptHRG";
inline constexpr char FIRSTATT[] = "FIRSTATT";
inline constexpr char Flag[] = "Flag";
inline constexpr char GateTriggerField[] = "GateTriggerField";
inline constexpr char GateTriggerPos[] = "GateTriggerPos";
inline constexpr char GestLen[] = "GestLen";
inline constexpr char GroupingMethodFlag[] = "GroupingMethodFlag";
inline constexpr char HBV[] = "HBV";
inline constexpr char HCV[] = "HCV";
inline constexpr char HIV[] = "HIV";
inline constexpr char HRG[] = "HRG";
inline constexpr char HRG_ERROR[] = "HRG_ERROR";
inline constexpr char Id[] = "Id";
inline constexpr char Invest[] = "Invest";
inline constexpr char LSD[] = "LSD";
inline constexpr char MAINSPEF[] = "MAINSPEF";
inline constexpr char NCC_CCUF[] = "NCC_CCUF";
inline constexpr char NEOCARE[] = "NEOCARE";
inline constexpr char NSD[] = "NSD";
inline constexpr char PBC[] = "PBC";
inline constexpr char PCC_CCUF[] = "PCC_CCUF";
inline constexpr char PDiag[] = "PDiag";
inline constexpr char PerWt[] = "PerWt";
inline constexpr char PerWtBand[] = "PerWtBand";
inline constexpr char PINV[] = "PINV";
inline constexpr char Procedure[] = "Procedure";
inline constexpr char ProcedureOld[] = "ProcedureOld";
inline constexpr char ProcHRG[] = "ProcHRG";
inline constexpr char PROCODET[] = "PROCODET";
inline constexpr char PSSAge[] = "PSSAge";
inline constexpr char PSSCLASSPAT[] = "PSSCLASSPAT";
inline constexpr char PTRE[] = "PTRE";
inline constexpr char REHABILITATIONDAYS[] = "REHABILITATIONDAYS";
inline constexpr char RenalAccess[] = "RenalAccess";
inline constexpr char RenalBBV[] = "RenalBBV";
inline constexpr char RenalMod[] = "RenalMod";
inline constexpr char RenalSite[] = "RenalSite";
inline constexpr char ReportingEpiDur[] = "ReportingEpiDur";
inline constexpr char RSD[] = "RSD";
inline constexpr char SDiag[] = "SDiag";
inline constexpr char SEX[] = "SEX";
inline constexpr char SPCDAYS[] = "SPCDAYS";
inline constexpr char SpellEpiDurValue[] = "SpellEpiDurValue";
inline constexpr char SpellReportFlag[] = "SpellReportFlag";
inline constexpr char SpellReportingEpiDur[] = "SpellReportingEpiDur";
inline constexpr char SpellSSC[] = "SpellSSC";
inline constexpr char SSC[] = "SSC";
inline constexpr char TraumaHRG[] = "TraumaHRG";
inline constexpr char Treat[] = "Treat";
inline constexpr char TRETSPEF[] = "TRETSPEF";
inline constexpr char UnbundledHRG[] = "UnbundledHRG";

}  // namespace velmar::item
