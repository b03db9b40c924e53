#pragma once
// The configuration tree: an XML document whose document element (normally `config`) holds nested
// `table` elements with a `name` attribute, and `variable` elements with a `name` attribute and a text
// value. Tables are addressed by paths of names joined by backslashes, outermost first; the empty path
// is the document element itself.

#include "rtl/Exceptions.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

// Raised for XML text that does not parse; the document in use stays as it was.
VELCREST_DECLARE_EXCEPTION(EXmlParseError, Exception);

// One document, no locking.
class TUnsafeConfigurator
{
public:
    // A new empty document; loaded from `fileName` when that names an existing file.
    explicit TUnsafeConfigurator(const QString &fileName = QString());
    ~TUnsafeConfigurator();
    TUnsafeConfigurator(const TUnsafeConfigurator &) = delete;
    TUnsafeConfigurator &operator=(const TUnsafeConfigurator &) = delete;

    // Replaces the document by one parsed from `text`. A text without a document element (the empty
    // text included) gives a new empty document; a parse error raises EXmlParseError.
    void SetXML(const QString &text);
    QString GetXML() const;
    // Writes the document to its file; nothing for a document without a file name.
    void Save() const;

    // The variable's text ("" when it has none), or `def` when the table or the variable is missing.
    QString GetVariable(const QString &tablePath, const QString &name, const QString &def) const;

    // Creates the tables of `tablePath` that are missing (for building trees in code).
    void CreateTable(const QString &tablePath);

    // Takes over the document of `other`, which is left empty.
    void TakeDocument(TUnsafeConfigurator &other);
    // Replaces the document by a copy of the document of `other`, node for node: every value stays
    // exactly as it is, where a trip through XML text would turn a carriage return into a line feed.
    void CopyDocument(const TUnsafeConfigurator &other);

    const QString &FileName() const { return m_fileName; }

private:
    struct Document;
    QString m_fileName;
    std::unique_ptr<Document> m_xml;
};

// The tree the system uses: reads go to the working copy during an update, else to the main document.
class TConfigurator
{
public:
    explicit TConfigurator(const QString &fileName = QString());
    ~TConfigurator();
    TConfigurator(const TConfigurator &) = delete;
    TConfigurator &operator=(const TConfigurator &) = delete;

    QString GetXML() const;
    void SetXML(const QString &text);
    void LoadXML(const QString &text);
    // Replaces the current document by a copy of the current document of `source`; every value stays
    // exactly as it is (see TUnsafeConfigurator::CopyDocument).
    void Assign(const TConfigurator &source);
    QString GetVariable(const QString &tablePath, const QString &name, const QString &def = QString()) const;

    // Nested updates on a working copy. The outermost EndUpdate commits the copy (and saves a tree that
    // has a file) unless it is called while an exception is in flight or being handled; then the copy
    // is dropped.
    void BeginUpdate();
    void EndUpdate();

    int UpdateCount() const { return m_updateCount; }

private:
    TUnsafeConfigurator &current() const;

    QString m_fileName;
    int m_updateCount = 0;
    std::unique_ptr<TUnsafeConfigurator> m_workCopy;
    std::unique_ptr<TUnsafeConfigurator> m_main;
};

// A tree that readers and writers on several threads share. An update (BeginUpdate .. EndUpdate, nested
// on one thread) holds the write lock from its outermost begin to its outermost end, so one thread at a
// time updates, and other threads never see a working copy: their reads wait until the update is
// committed or dropped. Reads and replacements outside an update take the lock for the call; the
// thread that holds an update reads and replaces freely (it sees its working copy).
class TThreadConfigurator
{
public:
    explicit TThreadConfigurator(const QString &fileName = QString());
    ~TThreadConfigurator();
    TThreadConfigurator(const TThreadConfigurator &) = delete;
    TThreadConfigurator &operator=(const TThreadConfigurator &) = delete;

    QString GetXML() const;
    void SetXML(const QString &text);
    void LoadXML(const QString &text);
    QString GetVariable(const QString &tablePath, const QString &name, const QString &def = QString()) const;

    // Takes the write lock (waiting for other threads' updates and reads), then TConfigurator's
    // BeginUpdate; nested calls on the same thread only nest.
    void BeginUpdate();
    // TConfigurator's EndUpdate (commit, or drop while an exception is in flight), then, at the
    // outermost level, the lock is released, also when the commit raises. A thread that holds no
    // update changes nothing.
    void EndUpdate();
    // The nesting depth of the calling thread's update; 0 when it holds none.
    int UpdateCount() const;

private:
    bool heldByThisThread() const { return m_owner.load() == std::this_thread::get_id(); }

    TConfigurator m_config;
    mutable std::shared_mutex m_lock;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // written by the owner only
};
