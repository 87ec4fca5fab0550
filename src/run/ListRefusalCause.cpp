/*
 * Builds the TransferFailure reported when a fetched list is refused, either for a fault in a line
 * of its text or because its signature or release did not hold. Each refusal value is turned into
 * a short English phrase that goes into the failure's detail, and the URL is stored with
 * UrlWithoutSecrets applied. Values outside the listed enumerators fall back to a generic word, so
 * every refusal gets some text.
 */
#include "run/ListRefusalCause.h"

namespace {

const char* NameFaultWords(NameFault fault)
{
    switch (fault) {
    case NameFault::Empty: return "no name";
    case NameFault::Absolute: return "an absolute path";
    case NameFault::DriveLetter: return "a drive letter";
    case NameFault::ParentComponent: return "a \"..\" level";
    case NameFault::EndsWithSeparator: return "no file name after the last separator";
    case NameFault::EmptyComponent: return "an empty level";
    case NameFault::DotComponent: return "a \".\" level";
    case NameFault::ControlCharacter: return "a control character";
    case NameFault::None: break;
    }
    // Reached for NameFault::None or an unknown value.
    return "unsafe";
}

std::string ListFaultWords(const CheckRefusal& refusal)
{
    switch (refusal.fault) {
    case ListFault::ListTooLong: return "the list is over its size limit";
    case ListFault::LineTooLong: return "a line over its length limit";
    case ListFault::BadDigest: return "the digest is not 32 hex digits";
    case ListFault::BadSize: return "the size is not a decimal number";
    // The name fault adds its own phrase, for example "unsafe name: a \"..\" level".
    case ListFault::UnsafeName: return std::string("unsafe name: ") + NameFaultWords(refusal.nameFault);
    case ListFault::None: break;
    }
    return "refused";
}

const char* SignatureWords(SignatureRefusal refusal)
{
    switch (refusal) {
    case SignatureRefusal::None: break;
    case SignatureRefusal::BadPublicKey: return "the configured public key is not a minisign key";
    case SignatureRefusal::Missing: return "signature missing";
    case SignatureRefusal::TooLarge: return "signature over its size limit";
    case SignatureRefusal::Malformed: return "signature malformed";
    case SignatureRefusal::OtherKey: return "signed by another key";
    case SignatureRefusal::NotMatching: return "signature does not match the list";
    case SignatureRefusal::NoSequence: return "no sequence number in the trusted comment";
    case SignatureRefusal::SequenceMismatch: return "the lists carry different sequence numbers";
    case SignatureRefusal::Rollback: return "older than a release accepted before";
    case SignatureRefusal::SameSequenceOtherLists: return "same sequence number as an accepted release, other lists";
    case SignatureRefusal::StoreDamaged: return "the record of accepted releases cannot be read";
    }
    return "signature refused";
}

} // namespace

TransferFailure ListRefusalOf(const std::string& url, const CheckRefusal& refusal)
{
    TransferFailure failure;
    failure.kind = FailureKind::ListRefused;
    failure.url = UrlWithoutSecrets(url);
    failure.detail = "line " + std::to_string(refusal.line) + ": " + ListFaultWords(refusal);
    return failure;
}

TransferFailure SignatureRefusalOf(const std::string& url, SignatureRefusal refusal, const TransferFailure& fetch)
{
    TransferFailure failure;
    failure.kind = FailureKind::ListRefused;
    failure.url = UrlWithoutSecrets(url);
    failure.detail = SignatureWords(refusal);
    // Only a signature that is missing because its fetch failed gets the fetch's status and cause
    // appended; a signature that was fetched but refused keeps the bare phrase.
    if (refusal == SignatureRefusal::Missing && fetch.Failed()) {
        failure.status = fetch.status;
        failure.detail += ": " + FailureCauseText(fetch);
    }
    return failure;
}
