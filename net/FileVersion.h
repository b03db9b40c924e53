#pragma once
// Same file or changed: which version of a remote file the bytes of an answer are of, told by
// the answer's validators where they are known and by its bytes where they are not. The download
// worker runs each answer's body through here before it keeps anything of it.
//
// Held bytes are the ranges the entry's list records. The versions (the list's Versions(), kept in
// its map across runs) are the validator sets proven to name the held bytes: every held byte is of
// the version each of them names. One version rule holds throughout: nothing of an answer joins the
// held bytes unless it is of that version, so a reader never gets bytes of two versions.
//
// | the answer's validators V, the known versions K    | its held bytes | its other bytes          |
// |----------------------------------------------------|----------------|--------------------------|
// | V shares a validator with K                        | compared       | kept; V joins that entry |
// | nothing held yet                                   | -              | kept; K := {V}           |
// | V and K both empty (a server without validators)   | compared       | kept (the size tells)    |
// | any other (an unknown V, or none where K is known) | compared       | kept only once proven    |
//
// - Every held byte an answer passes is compared, whatever its validators: a mismatch anywhere is
//   the file changed. A whole answer from the first byte compares all it passes at no extra cost.
// - An answer of the last row is on trial. It is proven once every held byte has been compared with
//   bytes under V: the comparisons of several answers under the same non-empty V add up. From then
//   on V joins K and its bytes are kept; an answer without validators never joins anything, so it
//   can only prove itself within its own body.
// - While a trial waits for its proof, the worker asks from the first held byte it has not compared
//   (ProofFrom) in place of a reader's offset, and a transfer of the trial is not broken off for a
//   reader until it is proven or has nothing more to compare (Hopeless; for a V that can go on in
//   the next answer, nothing within a window). Two answers in a row of a known version to such
//   requests close the trial: the file is served by known versions.
// - Only an answer that continues an open trial and compares held bytes it had not compared yet
//   makes progress (Grew); one that opens a trial never does, so a server whose every answer carries
//   a fresh validator ends in the attempt limit, not in a loop.
// - If-Range carries the first known version. Once another node answers it with the whole file
//   under its own tag, or two validator sets are proven, it goes, so that every node answers with a
//   range instead of a whole answer per request. When two unknown versions turn up one after the
//   other after that (validators that do not recur), it comes back for good: a whole answer
//   compares all it passes.
//
// Limit: two versions that are served at once and differ only where nothing is held when the second
// is proven are not told apart (the bytes held are the same in both).

#include "net/krDownloadedChunksUnit.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace net {

enum class VersionStand {
    Known,    // of a known version
    Adopted,  // the first of the file: nothing was held
    SizeOnly, // no validator anywhere: the size tells the version
    OnTrial,  // an unknown version (or none where one is known): proven by its bytes
};

class TFileVersion
{
public:
    // Reads `count` held bytes at `offset` into `buffer`: the count read, or -1 when they are not
    // held (any more).
    using HeldReader = std::function<int64_t(int64_t offset, void *buffer, int64_t count)>;
    TFileVersion(TkrDownloadedChunks &held, HeldReader read);

    // An answer begins with the strong validators `validators`; `isRange`: it names a range (else
    // it is a whole answer); `ifRangeSent`: its request carried IfRange(); `proofRequest`: it
    // answers a request for ProofFrom().
    VersionStand Begin(const QStringList &validators, bool isRange, bool ifRangeSent, bool proofRequest);
    // A request begins: until its answer's head, it is of no version.
    void NewRequest();
    // Runs `count` body bytes at `pos` through the rule: `take` gets each span in order, with
    // whether it is held (then compared and equal) and whether it is to be kept. False, and no
    // more spans, when a held byte differs: the file changed.
    using SpanSink = std::function<void(const char *data, int64_t pos, int64_t count, bool held, bool keep)>;
    bool Pass(const char *data, int64_t pos, int64_t count, const SpanSink &take);

    // Whether the running answer's new bytes are kept.
    bool Keeps() const { return m_stand != VersionStand::OnTrial || m_proven; }
    // Whether the running answer is a trial that is still to prove itself.
    bool Proving() const { return m_stand == VersionStand::OnTrial && !m_proven; }
    // Whether the running answer, at `pos`, has no held byte left to compare (a range answer of a
    // named version: none within `window` bytes, which the next request finds sooner).
    bool Hopeless(int64_t pos, int64_t window) const;
    // Whether the running answer proved its version within its own body: a new request would have
    // to prove itself again, so the worker lets it run on to the bytes a reader waits for.
    bool ProvenHere() const { return m_stand == VersionStand::OnTrial && m_proven && !m_continuing; }
    // Whether the running answer continued an open trial and compared held bytes anew.
    bool Grew() const { return m_grew; }

    // The first held byte the open trial has not compared; -1 while no trial waits, or when its
    // server answers with the whole file (that passes them whatever is asked).
    int64_t ProofFrom() const;
    // What a request carries as If-Range; empty for none.
    QByteArray IfRange() const;
    // The file changed: nothing is known any more.
    void Forget();

private:
    struct Span
    {
        int64_t from;
        int64_t to;
    };
    bool Covers(const std::vector<TDownloadedChunk> &held) const;
    void AddCompared(int64_t from, int64_t to);

    TkrDownloadedChunks &m_held;
    HeldReader m_read;
    VersionStand m_stand = VersionStand::Known;
    bool m_proven = false;
    bool m_grew = false;
    bool m_continuing = false;
    // The open trial: its validators and the held bytes compared under them (sorted, disjoint).
    bool m_trialOpen = false;
    bool m_trialByRange = false;
    QStringList m_trial;
    std::vector<Span> m_compared;
    int m_proofMisses = 0;
    // If-Range was answered with all of an unknown version (another node's tag): it is left out, so
    // that such nodes answer with ranges; and unknown versions that came one after another while it
    // was (validators that do not recur, or a changed file): it goes with every request again.
    bool m_dropIfRange = false;
    bool m_keepIfRange = false;
    QStringList m_lastTrial;
    bool m_isRange = false;
    std::vector<char> m_buffer;
};

} // namespace net
