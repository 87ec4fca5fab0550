/*
 * Builds the message for a check result that ends the program. CheckResultText picks the message
 * by outcome; a refused list goes through RefusalText, which joins the list name, the line number
 * and the fault, and for a name also why it was refused, what it is and the escaped name. Each
 * message constant has at most one placeholder, which Filled replaces.
 */
#include "run/CheckResultText.h"

#include "platform/DisplayPath.h"
#include "platform/TextConversion.h"
#include "run/Messages.h"

namespace {

// A message text with its one "%d" or "%s" filled in.
std::string Filled(const char* format, const std::string& value)
{
    const std::string text = format;
    const auto at = text.find('%');
    return at == std::string::npos ? text : text.substr(0, at) + value + text.substr(at + 2);
}

const char* SignatureRefusalText(SignatureRefusal refusal)
{
    switch (refusal) {
    case SignatureRefusal::BadPublicKey: return kSignatureBadPublicKey;
    case SignatureRefusal::Missing: return kSignatureMissing;
    case SignatureRefusal::TooLarge: return kSignatureTooLarge;
    case SignatureRefusal::Malformed: return kSignatureMalformed;
    case SignatureRefusal::OtherKey: return kSignatureOtherKey;
    case SignatureRefusal::NoSequence: return kSignatureNoSequence;
    case SignatureRefusal::SequenceMismatch: return kSignatureSequenceMismatch;
    case SignatureRefusal::Rollback: return kSignatureRollback;
    case SignatureRefusal::SameSequenceOtherLists: return kSignatureSameSequence;
    case SignatureRefusal::StoreDamaged: return kSignatureStoreDamaged;
    case SignatureRefusal::None:
    case SignatureRefusal::NotMatching: break;
    }
    // None, NotMatching and any value outside the enum all fall through to the not-matching text.
    return kSignatureNotMatching;
}

const char* NameFaultText(NameFault fault)
{
    switch (fault) {
    case NameFault::Empty:
    case NameFault::EndsWithSeparator: return kNameWithoutFile;
    case NameFault::Absolute: return kNameAbsolute;
    case NameFault::DriveLetter: return kNameDriveLetter;
    case NameFault::ParentComponent: return kNameParent;
    case NameFault::EmptyComponent: return kNameEmptyLevel;
    case NameFault::DotComponent: return kNameDot;
    case NameFault::DeviceName: return kNameDevice;
    case NameFault::EndsWithDotOrSpace: return kNameEndsWithDotOrSpace;
    case NameFault::StreamColon: return kNameColon;
    case NameFault::ForbiddenCharacter: return kNameForbiddenCharacter;
    case NameFault::ControlCharacter:
    case NameFault::None: break;
    }
    // ControlCharacter, None and any value outside the enum all use the control-character text.
    return kNameControl;
}

// What the name is, after why: outside the folder, or no name on Windows.
const char* NameFaultTail(NameFault fault)
{
    // The four faults below get the not-on-Windows tail; every other fault, None included, gets
    // the outside-the-folder tail.
    switch (fault) {
    case NameFault::DeviceName:
    case NameFault::EndsWithDotOrSpace:
    case NameFault::StreamColon:
    case NameFault::ForbiddenCharacter: return kListNameNotOnWindows;
    default: return kListNameOutside;
    }
}

// The refused list, where and why.
std::string RefusalText(const CheckRefusal& refusal)
{
    const std::string line = std::to_string(refusal.line);
    const std::string name = EscapeControlCharacters(LocaleToUtf8(refusal.name));
    std::string text = std::string(kListRefused) + refusal.list;
    switch (refusal.fault) {
    // Length faults name only the line; digest and size faults also append the name.
    case ListFault::ListTooLong: return text + Filled(kListTooLong, line);
    case ListFault::LineTooLong: return text + Filled(kListLineTooLong, line);
    case ListFault::BadDigest: return text + Filled(kListBadDigest, line) + name;
    case ListFault::BadSize: return text + Filled(kListBadSize, line) + name;
    case ListFault::UnsafeName:
    case ListFault::None: break;
    }
    // UnsafeName and None end here, naming the line, why the name was refused, what it is, then
    // the name.
    return text + Filled(kListNameAtLine, line) + NameFaultText(refusal.nameFault) + NameFaultTail(refusal.nameFault) +
           name;
}

} // namespace

std::string CheckResultText(const CheckResult& result)
{
    switch (result.outcome) {
    case CheckOutcome::Maintenance: return kMaintenance;
    case CheckOutcome::ListRefused: return RefusalText(result.refusal);
    case CheckOutcome::SignatureRefused: return kListRefused + std::string(SignatureRefusalText(result.signature));
    case CheckOutcome::ListsNotWritten: return Filled(kFolderNotWritable, DisplayPath(result.folder));
    case CheckOutcome::Failed: return kRunFailed;
    // Every other outcome, including ones that do not end the program, gets the lists-not-fetched
    // text.
    default: return kListsNotFetched;
    }
}
