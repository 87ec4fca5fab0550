/*
 * Fetches update.txt and setup.txt into memory and, when config.ini holds a public key, checks
 * each against its fetched signature, checks that both carry one sequence number and checks that
 * release against the store of accepted releases. FetchLists drives the steps; VerifyLists and
 * VerifyList do the signature part, and the two RefusalOf overloads turn the verifier's and the
 * store's verdicts into one SignatureRefusal. Every fetch shares one ListFetchHooks, so the
 * failure it records is whichever fetch failed last and goes into the result. Any refusal ends the
 * check with a CheckResult; nothing is returned when the lists may be used.
 */
#include "run/FetchLists.h"

#include <cstdint>
#include <ctime>

#include "app/LocalConfig.h"
#include "app/SignedSequenceStore.h"
#include "planning/Minisign.h"
#include "planning/ServerLists.h"
#include "run/ListRefusalCause.h"
#include "transfer/UrlToFile.h"

namespace {

std::string ListUrl(const std::string& configured)
{
    // The clock is cut to 32 bits and read as signed, matching the "%d" form; the value only has
    // to change from one run to the next so that no cache reuses an old answer.
    const auto now = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::time(nullptr)));
    return configured + "?t=" + std::to_string(now);
}

CheckResult Ended(CheckOutcome outcome, const std::string& folder)
{
    CheckResult result;
    result.outcome = outcome;
    result.folder = folder;
    return result;
}

CheckResult SignatureRefused(const std::string& folder, SignatureRefusal refusal)
{
    CheckResult result = Ended(CheckOutcome::SignatureRefused, folder);
    result.signature = refusal;
    return result;
}

SignatureRefusal RefusalOf(SignatureCheck check)
{
    // BadSignature and BadGlobalSignature both become NotMatching, and NoSequence and BadSequence
    // both become NoSequence.
    switch (check) {
    case SignatureCheck::Ok: return SignatureRefusal::None;
    case SignatureCheck::TooLarge: return SignatureRefusal::TooLarge;
    case SignatureCheck::Malformed: return SignatureRefusal::Malformed;
    case SignatureCheck::OtherKey: return SignatureRefusal::OtherKey;
    case SignatureCheck::BadSignature:
    case SignatureCheck::BadGlobalSignature: return SignatureRefusal::NotMatching;
    case SignatureCheck::NoSequence:
    case SignatureCheck::BadSequence: return SignatureRefusal::NoSequence;
    }
    // Reached only for a value outside the listed enumerators; it is refused as Malformed rather
    // than accepted.
    return SignatureRefusal::Malformed;
}

SignatureRefusal RefusalOf(SequenceDecision decision)
{
    switch (decision) {
    case SequenceDecision::Accept: return SignatureRefusal::None;
    case SequenceDecision::RefuseLower: return SignatureRefusal::Rollback;
    case SequenceDecision::RefuseSameSeqOtherBytes: return SignatureRefusal::SameSequenceOtherLists;
    case SequenceDecision::RefuseStoreDamaged: return SignatureRefusal::StoreDamaged;
    }
    // An unknown decision counts as a damaged store, so it is never taken as Accept.
    return SignatureRefusal::StoreDamaged;
}

// One fetched list against its signature, fetched from beside it on the
// server: the seq:N it carries when it holds.
SignatureRefusal VerifyList(const std::string& configured, const std::string& listBytes,
                            const MinisignPublicKey& key, const ListFetchHooks& hooks, std::uint64_t& sequence)
{
    std::string signature;
    // The signature URL is the list's configured URL plus ".minisig", then given its own time
    // query.
    const ListFetch fetched = UrlToMemory(ListUrl(configured + ".minisig"), kMinisigMaxBytes, signature, hooks);
    if (fetched == ListFetch::TooLarge)
        return SignatureRefusal::TooLarge;
    // Any fetch result other than Fetched or TooLarge (not found, network failure) is reported as
    // a missing signature.
    if (fetched != ListFetch::Fetched)
        return SignatureRefusal::Missing;
    const ListSignatureResult verified = VerifyListSignature(listBytes, signature, key);
    // The sequence is written even when the check fails; the caller reads it only after both lists
    // passed.
    sequence = verified.sequence;
    return RefusalOf(verified.check);
}

// refusedUrl: the signature refused, or the update list when the release is.
SignatureRefusal VerifyLists(const MinisignPublicKey& key, const LocalConfig& config, ISignedSequenceStore& store,
                             const FetchedLists& lists, const ListFetchHooks& hooks, std::string& refusedUrl)
{
    std::uint64_t updateSequence = 0;
    std::uint64_t setupSequence = 0;
    // refusedUrl is set before each step, so whichever step refuses leaves it naming that step's
    // URL.
    refusedUrl = config.m_strUpdate + ".minisig";
    SignatureRefusal refusal = VerifyList(config.m_strUpdate, lists.update, key, hooks, updateSequence);
    if (refusal == SignatureRefusal::None) {
        refusedUrl = config.m_strSetup + ".minisig";
        // The setup list's signature is fetched only once the update list's signature holds.
        refusal = VerifyList(config.m_strSetup, lists.setup, key, hooks, setupSequence);
    }
    if (refusal != SignatureRefusal::None)
        return refusal;
    // A sequence mismatch is blamed on the update list's URL.
    refusedUrl = config.m_strUpdate;
    if (updateSequence != setupSequence)
        refusal = SignatureRefusal::SequenceMismatch;
    if (refusal != SignatureRefusal::None)
        return refusal;

    const std::string keyId = KeyIdText(key.keyId);
    // The digest covers both lists' bytes, so the store can tell a second release that reuses an
    // accepted sequence number with other lists.
    const AcceptedRelease release{updateSequence, SignedListsDigest(lists.update, lists.setup)};
    refusal = RefusalOf(DecideSequence(store, keyId, release.sequence, release.listsDigest));
    if (refusal != SignatureRefusal::None)
        return refusal;
    // Genuine lists are used even when the record cannot be written (a
    // read-only home): the next run then guards against the older record.
    (void)store.Write(keyId, release);
    return SignatureRefusal::None;
}

} // namespace

std::optional<CheckResult> FetchLists(const LocalConfig& config, ISignedSequenceStore& store,
                                      const std::string& folder, FetchedLists& out,
                                      const std::function<void(const TransferFailure&, double)>& wait)
{
    TransferFailure failure;
    ListFetchHooks hooks;
    hooks.failure = &failure;
    hooks.wait = wait;
    std::optional<MinisignPublicKey> publicKey;
    // An empty public key turns signature checking off: the lists are used as fetched.
    if (!config.m_strPubkey.empty()) {
        publicKey = ParsePublicKey(config.m_strPubkey);
        if (!publicKey) {
            // A key that does not parse is refused before anything is fetched; the failure names
            // the update list and carries no fetch failure.
            CheckResult result = SignatureRefused(folder, SignatureRefusal::BadPublicKey);
            result.failure = SignatureRefusalOf(config.m_strUpdate, result.signature, {});
            return result;
        }
    }
    // The setup list is fetched only if the update list was, so the failure in hooks is the one
    // that ended the fetching.
    if (UrlToText(ListUrl(config.m_strUpdate), MaxListBytes, out.update, hooks) != ListFetch::Fetched ||
        UrlToText(ListUrl(config.m_strSetup), MaxListBytes, out.setup, hooks) != ListFetch::Fetched) {
        CheckResult result = Ended(CheckOutcome::ListsNotFetched, folder);
        result.failure = failure;
        return result;
    }
    if (publicKey) {
        std::string refusedUrl;
        const SignatureRefusal refusal = VerifyLists(*publicKey, config, store, out, hooks, refusedUrl);
        if (refusal != SignatureRefusal::None) {
            CheckResult result = SignatureRefused(folder, refusal);
            // The shared fetch failure is passed along so that a missing signature can report why
            // its fetch failed.
            result.failure = SignatureRefusalOf(refusedUrl, refusal, failure);
            return result;
        }
    }
    return std::nullopt;
}
