/*
 * Decides, answer by answer, whether a download's body bytes are of the version already held,
 * using the validator sets stored as newline-joined entries in the held list's Versions(). The
 * worker calls NewRequest for each request, Begin once the answer's head arrives, and Pass for
 * each block of its body. Begin sorts the answer into a VersionStand. Pass compares every held
 * byte it meets with what the HeldReader reads back, and a trial's comparisons collect in
 * m_compared until they cover every held chunk. Then the trial's validators become a known
 * version; ProofFrom, Hopeless and IfRange steer the next requests from this state.
 */
#include "net/FileVersion.h"

#include <algorithm>
#include <cstring>

namespace net {

namespace {

QStringList Tokens(const QString &version)
{
    return version.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The entry of `versions` that shares a validator with `validators`; -1 when none does.
qsizetype KnownEntry(const QStringList &versions, const QStringList &validators)
{
    // Entries are tried in order and the first one holding any of the validators wins, so one
    // shared token is enough to call the answer known.
    for (qsizetype i = 0; i < versions.size(); ++i) {
        const QStringList tokens = Tokens(versions[i]);
        if (std::any_of(validators.begin(), validators.end(),
                        [&](const QString &v) { return tokens.contains(v); }))
            return i;
    }
    return -1;
}

// The first held byte at or after `from` that `compared` leaves out; -1 when there is none.
template <typename Spans>
int64_t FirstUncompared(const std::vector<TDownloadedChunk> &held, const Spans &compared, int64_t from)
{
    for (const TDownloadedChunk &c : held) {
        // A chunk is read as covering the 0-based span [First-1, Last): First 1, Last 100 is bytes
        // 0 to 99.
        int64_t at = std::max(c.First - 1, from);
        const int64_t end = c.Last;
        // One pass moves `at` past each compared span that contains it; this only works because
        // m_compared is kept sorted and merged.
        for (const auto &s : compared)
            if (s.from <= at && at < s.to)
                at = s.to;
        if (at < end)
            return at;
    }
    return -1;
}

} // namespace

TFileVersion::TFileVersion(TkrDownloadedChunks &held, HeldReader read) : m_held(held), m_read(std::move(read))
{
}

void TFileVersion::NewRequest()
{
    m_stand = VersionStand::Known;
    m_proven = false;
    m_grew = false;
    m_continuing = false;
}

VersionStand TFileVersion::Begin(const QStringList &validators, bool isRange, bool ifRangeSent,
                                 bool proofRequest)
{
    m_isRange = isRange;
    m_proven = false;
    m_grew = false;
    m_continuing = false;
    QStringList versions = m_held.Versions();
    // Without validators an answer can never be of a known entry.
    const qsizetype known = validators.isEmpty() ? -1 : KnownEntry(versions, validators);
    if (known >= 0) {
        // Validators that come with a known one name the same bytes.
        QStringList tokens = Tokens(versions[known]);
        for (const QString &v : validators)
            if (!tokens.contains(v))
                tokens << v;
        const QString joined = tokens.join(QLatin1Char('\n'));
        if (joined != versions[known]) {
            versions[known] = joined;
            m_held.SetVersions(versions);
        }
        // A request that was to prove another version got a known one: after two in a row the
        // known versions serve the file and the trial waits no longer.
        if (proofRequest && m_trialOpen && ++m_proofMisses >= 2)
            m_trialOpen = false;
        return m_stand = VersionStand::Known;
    }
    // Nothing is held, so nothing can contradict the answer: its validators become the only
    // version, and a validator-less answer leaves none.
    if (m_held.Snapshot().empty()) {
        m_trialOpen = false;
        m_held.SetVersions(validators.isEmpty() ? QStringList()
                                                : QStringList{validators.join(QLatin1Char('\n'))});
        return m_stand = VersionStand::Adopted;
    }
    if (validators.isEmpty() && versions.isEmpty())
        return m_stand = VersionStand::SizeOnly;
    // On trial: the comparisons of an open trial of the same validators go on.
    if (!isRange && ifRangeSent)
        m_dropIfRange = true;
    else if (!ifRangeSent && !validators.isEmpty() && !m_lastTrial.isEmpty() && validators != m_lastTrial)
        m_keepIfRange = true;
    // Set only for non-empty validators, so a validator-less answer between two trials does not
    // hide that their validators differed.
    if (!validators.isEmpty())
        m_lastTrial = validators;
    m_trialByRange = isRange;
    // A trial with empty validators never continues, so it must prove itself within its own body.
    m_continuing = m_trialOpen && !validators.isEmpty() && validators == m_trial;
    if (!m_continuing) {
        m_trial = validators;
        m_compared.clear();
        m_trialOpen = true;
    }
    // Reset by every trial answer, so only two known answers in a row close the trial.
    m_proofMisses = 0;
    return m_stand = VersionStand::OnTrial;
}

bool TFileVersion::Pass(const char *data, int64_t pos, int64_t count, const SpanSink &take)
{
    int64_t done = 0;
    while (done < count) {
        const int64_t at = pos + done;
        TDownloadedChunk range;
        const bool held = m_held.FindContainingRange(at, range);
        int64_t n = count - done;
        if (held) {
            // Held bytes are compared only up to the end of their chunk; the bytes after it are
            // looked up again.
            n = std::min(n, range.Last - at);
            m_buffer.resize(static_cast<size_t>(n));
            const int64_t got = m_read(at, m_buffer.data(), n);
            // -1 means the bytes are no longer held; a short read or any differing byte means the
            // file changed.
            if (got >= 0) {
                if (got != n || std::memcmp(m_buffer.data(), data + done, static_cast<size_t>(n)) != 0)
                    return false;
                if (Proving()) {
                    AddCompared(at, at + n);
                    if (Covers(m_held.Snapshot())) {
                        // Every held byte is of this answer's version.
                        m_proven = true;
                        m_trialOpen = false;
                        // A trial without validators is proven only for this answer and adds no
                        // version.
                        if (!m_trial.isEmpty()) {
                            QStringList versions = m_held.Versions();
                            versions << m_trial.join(QLatin1Char('\n'));
                            m_held.SetVersions(versions);
                        }
                    }
                }
                // Keeps() is asked after the proof check, so the span that completes a proof is
                // already kept.
                take(data + done, at, n, true, Keeps());
                done += n;
                continue;
            }
            // Gone meanwhile (the entry was cleared or re-linked): new bytes like any others.
        } else {
            // New bytes stop where the first chunk beginning past `at` starts, so that chunk is
            // still compared: with `at` 0 and a chunk with First 11, at most 10 new bytes go out.
            for (const TDownloadedChunk &c : m_held.Snapshot())
                if (c.First - 1 > at) {
                    n = std::min(n, c.First - 1 - at);
                    break;
                }
        }
        take(data + done, at, n, false, Keeps());
        done += n;
    }
    return true;
}

void TFileVersion::AddCompared(int64_t from, int64_t to)
{
    int64_t coveredBefore = 0;
    for (const Span &s : m_compared)
        coveredBefore += s.to - s.from;
    m_compared.push_back({from, to});
    std::sort(m_compared.begin(), m_compared.end(),
              [](const Span &a, const Span &b) { return a.from < b.from; });
    std::vector<Span> merged;
    for (const Span &s : m_compared) {
        // Spans that touch are merged as well: [0,10) and [10,20) become [0,20).
        if (!merged.empty() && s.from <= merged.back().to)
            merged.back().to = std::max(merged.back().to, s.to);
        else
            merged.push_back(s);
    }
    m_compared = std::move(merged);
    int64_t coveredAfter = 0;
    for (const Span &s : m_compared)
        coveredAfter += s.to - s.from;
    // Only a continuing trial counts as growing, and only when its coverage rose; comparing the
    // same bytes again does not count.
    if (m_continuing && coveredAfter > coveredBefore)
        m_grew = true;
}

bool TFileVersion::Covers(const std::vector<TDownloadedChunk> &held) const
{
    return FirstUncompared(held, m_compared, 0) < 0;
}

bool TFileVersion::Hopeless(int64_t pos, int64_t window) const
{
    if (!Proving())
        return false;
    const int64_t next = FirstUncompared(m_held.Snapshot(), m_compared, pos);
    if (next < 0)
        return true;
    // Without validators its comparisons count for this answer alone, and a whole answer comes
    // from the first byte whatever is asked: they go on to the next.
    return m_isRange && !m_trial.isEmpty() && next >= pos + window;
}

int64_t TFileVersion::ProofFrom() const
{
    // A trial that began with a whole answer asks for no offset.
    return m_trialOpen && m_trialByRange ? FirstUncompared(m_held.Snapshot(), m_compared, 0) : -1;
}

QByteArray TFileVersion::IfRange() const
{
    const QStringList versions = m_held.Versions();
    // A second version, or the drop flag, leaves If-Range out unless the keep flag brings it back.
    if (versions.isEmpty() || ((versions.size() >= 2 || m_dropIfRange) && !m_keepIfRange))
        return QByteArray();
    QString date;
    // Only the first version is read: an entity tag is returned at once; failing one, its last
    // date.
    for (const QString &token : Tokens(versions.front())) {
        if (token.startsWith(QLatin1String("etag ")))
            return token.mid(5).toLatin1();
        if (token.startsWith(QLatin1String("date ")))
            date = token.mid(5);
    }
    return date.toLatin1();
}

void TFileVersion::Forget()
{
    // The If-Range flags and the proof-miss count are left as they are.
    m_trialOpen = false;
    m_compared.clear();
    m_trial.clear();
    m_lastTrial.clear();
    m_held.SetVersions({});
}

} // namespace net
