/*
 * Publishes ledger entries and the console's states to an MQTT broker. The outbox base calls the
 * sender with a mark; the sender connects if needed, reads the entries after the mark, turns them
 * into vehicle messages, adds retained state messages whose content has changed, publishes the
 * batch and waits for its PUBACKs. The mark follows what was confirmed, so an entry may be
 * published twice. Camera states come from a board under a mutex that outlives any one sender.
 * After a failed connection, close() must run before the next attempt.
 */
#include "outlets/MqttOutlet.h"

#include "foundation/ProgramFolder.h"
#include "ledger/LedgerReader.h"
#include "outlets/OutletMessages.h"

#include <QJsonDocument>
#include <QMap>
#include <QUrl>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace doruvura {

// The cameras the console reported last, shared by the outlet and whichever sender it has.
class MqttCameraBoard {
public:
    void set(const QList<MqttCamera>& cameras)
    {
        std::lock_guard lock(mutex_);
        cameras_ = cameras;
    }
    QList<MqttCamera> get() const
    {
        // Returns a copy, so the lock is not held while the sender builds its messages.
        std::lock_guard lock(mutex_);
        return cameras_;
    }

private:
    mutable std::mutex mutex_;
    QList<MqttCamera> cameras_;
};

namespace {
// At least once: the broker confirms each message with a PUBACK, and a message may arrive more
// than once.
constexpr int kQos = 1;
// The longest one turn of the network loop waits, and so roughly how late an abort is noticed.
constexpr int kLoopSliceMs = 50;

QUrl brokerUrl(const QString& text)
{
    // Strict parsing makes a malformed address invalid instead of repairing it, so problem() can
    // report it.
    return QUrl(text.trimmed(), QUrl::StrictMode);
}

bool withTls(const QUrl& url)
{
    return url.scheme() == QLatin1String("mqtts");
}

// One message of a batch; a QoS-1 publish is confirmed by the PUBACK of its mid.
struct Outgoing {
    QByteArray topic;
    QByteArray payload;
    bool retain = false;
    qint64 n = 0; // vehicle messages: the entry
    // Filled in by mosquitto_publish and set back to 0 when the PUBACK has come.
    int mid = 0;
};

// What a lane or camera state says besides online/offline: the last record taken there.
QJsonObject lastRecordOf(const LedgerRecord& record)
{
    // Kept in the mark's extra as well as published, so a state can still show the last record
    // when no new one has been read.
    return {{"id", record.id},
            {"seq", record.seq},
            {"plate", record.plate},
            {"colour", record.colour},
            {"decision", record.decision},
            {"reason", record.reason},
            {"consoleTime", record.consoleTime}};
}

QString stateText(std::optional<bool> online)
{
    // No value means that nobody has reported on the lane or camera, which is not the same as
    // offline.
    if (!online)
        return QStringLiteral("unknown");
    return *online ? QStringLiteral("online") : QStringLiteral("offline");
}

QByteArray compact(const QJsonObject& object)
{
    // QJsonObject keeps its keys sorted, so equal content gives equal bytes; addStates() relies on
    // this to see whether a state has changed.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void initialiseLibrary()
{
    // The library's set-up is global to the process, while a new sender is made for every change
    // of settings.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString mosquittoError(int rc)
{
    // errno belongs to the last failing call, so this must be called before anything else can
    // change it.
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

class MqttSender : public OutletSender {
public:
    MqttSender(const MqttOutlet::Options& options, const MqttSettings& settings,
               std::shared_ptr<MqttCameraBoard> cameras)
        : options_(options), settings_(settings), cameras_(std::move(cameras)), prefix_(settings.prefix().toUtf8())
    {
        initialiseLibrary();
    }
    ~MqttSender() override;

    // Another topic prefix is another destination: what went to the old one is published again.
    QString target() const override
    {
        // Settings with a problem have no target. The login is left out of the address shown.
        return settings_.problem().isEmpty() ? settings_.shownUrl() + QLatin1Char(' ') + settings_.prefix() : QString();
    }
    OutletStep sendAfter(OutboxMark& mark, const OutletReport& report) override;
    void close() override;
    void abort() override { aborted_ = true; }

private:
    // In this method and the two below, an empty result means success; a value is the failed step
    // for sendAfter() to return.
    std::optional<OutletStep> connect();
    // Publishes the messages (QoS 1) and waits for every PUBACK; the ones confirmed get mid 0.
    std::optional<OutletStep> publishAll(std::vector<Outgoing>& messages);
    // Runs the client's network loop until done() or the time-out; a failure when the connection
    // is lost, the time runs out or the outlet is being stopped.
    std::optional<OutletStep> loopUntil(const std::function<bool()>& done);
    // The retained messages whose content differs from what this connection published last.
    void addStates(std::vector<Outgoing>& messages, const OutboxMark& mark);
    QByteArray statusMessage(bool online, const OutboxMark* head) const;
    QByteArray topic(const QString& path) const { return prefix_ + '/' + path.toUtf8(); }

    // Both callbacks run inside mosquitto_loop on the thread that calls it, so connack_ and acked_
    // need no lock. "self" is the pointer given to mosquitto_new.
    static void onConnect(mosquitto*, void* self, int rc) { static_cast<MqttSender*>(self)->connack_ = rc; }
    static void onPublish(mosquitto*, void* self, int mid) { static_cast<MqttSender*>(self)->acked_.insert(mid); }

    const MqttOutlet::Options options_;
    const MqttSettings settings_;
    const std::shared_ptr<MqttCameraBoard> cameras_;
    const QByteArray prefix_;
    // Atomic, because abort() has to reach a sender that is waiting in loopUntil().
    std::atomic<bool> aborted_{false};
    // Set as soon as connect() has created it, even if the connection then fails. sendAfter()
    // connects only while this is null, so close() has to come before another attempt.
    mosquitto* client_ = nullptr;
    // Empty until the broker has answered the CONNECT; 0 means accepted.
    std::optional<int> connack_;
    std::set<int> acked_;
    QMap<QByteArray, QByteArray> retained_; // topic → payload published on this connection
};

MqttSender::~MqttSender()
{
    // A clean goodbye says offline itself: a DISCONNECT does not fire the last will.
    if (client_ && connack_ == 0 && !aborted_) {
        std::vector<Outgoing> goodbye{{topic(QStringLiteral("status")), statusMessage(false, nullptr), true}};
        // DISCONNECT is sent only when the goodbye was confirmed. Otherwise the client is
        // destroyed without it, and the broker publishes the last will, which says the same.
        if (!publishAll(goodbye))
            mosquitto_disconnect(client_);
    }
    close();
}

void MqttSender::close()
{
    if (client_)
        mosquitto_destroy(client_);
    client_ = nullptr;
    // The next connection must wait for its own CONNACK, not see the old one.
    connack_.reset();
    acked_.clear();
    // With this empty, the next connection publishes all its states again, whether or not they
    // changed.
    retained_.clear();
}

// An online status needs a head. The offline one has none: as the last will it is fixed before
// connecting, when the final entry is not yet known.
QByteArray MqttSender::statusMessage(bool online, const OutboxMark* head) const
{
    QJsonObject status{{"state", online ? "online" : "offline"}, {"device", settings_.device}};
    if (online) {
        status.insert("version", options_.version);
        status.insert("head", QJsonObject{{"n", head->n}, {"hash", head->extra.value("hash").toString()}});
    }
    return compact(status);
}

std::optional<OutletStep> MqttSender::loopUntil(const std::function<bool()>& done)
{
    // One deadline for the whole wait, not one per message of a batch.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.answerTimeoutMs);
    // done() is asked first, so a wait that is already over succeeds even during an abort.
    // TCP_QUICKACK is set on each turn because Linux does not keep it permanently.
    while (!done()) {
        if (aborted_)
            return OutletStep::failed(OutletFault::Unreachable, QStringLiteral("stopped"));
        // The broker may hold back its answers until it sees them acknowledged (Nagle's rule);
        // acknowledging at once keeps a PUBACK from waiting for the delayed ACK.
        const int one = 1;
        ::setsockopt(mosquitto_socket(client_), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        // A refused CONNECT ends the loop with an error after its CONNACK was seen.
        const int rc = mosquitto_loop(client_, kLoopSliceMs, 1);
        if (rc != MOSQ_ERR_SUCCESS && !done())
            return OutletStep::failed(OutletFault::Unreachable, mosquittoError(rc));
        // Looked at after a turn of the loop, so a wait can run over by about one slice.
        if (std::chrono::steady_clock::now() > deadline)
            return OutletStep::failed(OutletFault::Unreachable, QStringLiteral("no answer from the broker"));
    }
    return std::nullopt;
}

std::optional<OutletStep> MqttSender::connect()
{
    const QUrl url = brokerUrl(settings_.url);
    // The session outlives connections: what the broker holds for this client stays.
    client_ = mosquitto_new(("doruvura-" + settings_.device).toUtf8().constData(), false, this);
    // mosquitto_new reports its reason through errno, hence the error code passed here.
    if (!client_)
        return OutletStep::failed(OutletFault::Unreachable, mosquittoError(MOSQ_ERR_ERRNO));
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Each decision goes out at once, not held back to fill a segment.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    // The callbacks have to be in place before the connection starts, or its CONNACK would go
    // unseen.
    mosquitto_connect_callback_set(client_, &MqttSender::onConnect);
    mosquitto_publish_callback_set(client_, &MqttSender::onPublish);
    // A password without a user name is not sent.
    if (!settings_.user.isEmpty())
        mosquitto_username_pw_set(client_, settings_.user.toUtf8().constData(),
                                  settings_.password.toUtf8().constData());
    if (withTls(url)) {
        const QByteArray caFile = settings_.caFile.toLocal8Bit();
        // Without a CA file of its own, the connection checks the broker against the system's
        // certificate directory.
        const int rc = mosquitto_tls_set(client_, caFile.isEmpty() ? nullptr : caFile.constData(),
                                         caFile.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        // An unusable CA file does not mend by waiting, so this is Refused and not Unreachable.
        if (rc != MOSQ_ERR_SUCCESS)
            return OutletStep::failed(OutletFault::Refused, QStringLiteral("TLS: ") + mosquittoError(rc));
    }
    const QByteArray will = statusMessage(false, nullptr);
    // The will travels inside the CONNECT, so it must be set before connecting. It is retained:
    // whoever subscribes after a lost connection still reads "offline".
    mosquitto_will_set(client_, topic(QStringLiteral("status")).constData(), int(will.size()), will.constData(), kQos,
                       true);
    // Success here only means the attempt has begun; the loop below drives it until the CONNACK.
    // An address without a port gets 8883 for mqtts and 1883 for mqtt.
    const int rc = mosquitto_connect_async(client_, url.host().toUtf8().constData(),
                                           url.port(withTls(url) ? 8883 : 1883), options_.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS)
        return OutletStep::failed(OutletFault::Unreachable, mosquittoError(rc));
    if (auto failed = loopUntil([this] { return connack_.has_value(); }))
        return failed;
    if (*connack_ == 0)
        return std::nullopt;
    // "Server unavailable" may mend itself; a refused login, client id or protocol does not.
    const OutletFault fault =
        *connack_ == CONNACK_REFUSED_SERVER_UNAVAILABLE ? OutletFault::Unreachable : OutletFault::Refused;
    return OutletStep::failed(fault, QString::fromUtf8(mosquitto_connack_string(*connack_)));
}

std::optional<OutletStep> MqttSender::publishAll(std::vector<Outgoing>& messages)
{
    // The whole batch is handed over before any PUBACK is awaited, so it does not cost one round
    // trip per message.
    for (Outgoing& message : messages) {
        const int rc = mosquitto_publish(client_, &message.mid, message.topic.constData(), int(message.payload.size()),
                                         message.payload.constData(), kQos, message.retain);
        if (rc != MOSQ_ERR_SUCCESS)
            return OutletStep::failed(OutletFault::Unreachable, mosquittoError(rc));
    }
    // Takes each PUBACK out of acked_ as it is matched, so the set does not grow. With mids 7, 8
    // and 9 waiting and 8 confirmed, only that message gets 0 and the wait goes on.
    const auto confirm = [this, &messages] {
        bool all = true;
        for (Outgoing& message : messages) {
            if (message.mid != 0 && acked_.erase(message.mid) > 0)
                message.mid = 0;
            // No early exit: later messages must be matched even when an earlier one is still
            // waiting.
            all = all && message.mid == 0;
        }
        return all;
    };
    return loopUntil(confirm);
}

// The mark must already hold the lanes and cameras of the batch being built, so that the states
// match the vehicle messages ahead of them.
void MqttSender::addStates(std::vector<Outgoing>& messages, const OutboxMark& mark)
{
    QMap<QByteArray, QByteArray> states;
    states.insert(topic(QStringLiteral("status")), statusMessage(true, &mark));
    const QList<MqttCamera> cameras = cameras_->get();
    const QJsonObject lastOfLane = mark.extra.value("lanes").toObject();
    const QJsonObject lastOfCamera = mark.extra.value("cameras").toObject();
    for (const QLatin1String lane : {QLatin1String("A"), QLatin1String("B")}) {
        // Stays empty when no camera belongs to the lane; otherwise one online camera is enough.
        // An offline camera gives false, and an online one after it turns that to true.
        std::optional<bool> online;
        for (const MqttCamera& camera : cameras)
            if (camera.lane == lane)
                online = online.value_or(false) || camera.online;
        // A lane with neither a camera nor a record gets no topic. One with only a record is
        // published as "unknown".
        if (!online && !lastOfLane.contains(lane))
            continue;
        states.insert(topic(QStringLiteral("lane/%1/state").arg(lane)),
                      compact(QJsonObject{{"lane", lane},
                                          {"state", stateText(online)},
                                          {"last", lastOfLane.value(lane)},
                                          {"device", settings_.device}}));
    }
    // Cameras known only from past records start as unknown; the insert below replaces that for
    // those the console has reported.
    QMap<QString, std::optional<bool>> onlineOf;
    for (const QString& address : lastOfCamera.keys())
        onlineOf.insert(address, std::nullopt);
    for (const MqttCamera& camera : cameras)
        onlineOf.insert(camera.address, camera.online);
    // The topic carries the address as one encoded level, while the payload keeps it as it is.
    for (auto it = onlineOf.cbegin(); it != onlineOf.cend(); ++it)
        states.insert(topic(QStringLiteral("camera/%1/state").arg(mqttTopicLevel(it.key()))),
                      compact(QJsonObject{{"address", it.key()},
                                          {"state", stateText(it.value())},
                                          {"last", lastOfCamera.value(it.key())},
                                          {"device", settings_.device}}));
    // retained_ is not updated here but in sendAfter(), after the PUBACK, so a state that was not
    // confirmed counts as changed next time.
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        if (retained_.value(it.key()) != it.value())
            messages.push_back({it.key(), it.value(), true});
}

OutletStep MqttSender::sendAfter(OutboxMark& mark, const OutletReport&)
{
    if (!client_) {
        if (auto failed = connect())
            return *failed;
    } else if (const int rc = mosquitto_loop(client_, 0, 1); rc != MOSQ_ERR_SUCCESS) {
        // Idle: the keep-alive goes out and a lost connection shows here.
        return OutletStep::failed(OutletFault::Unreachable, mosquittoError(rc));
    }
    LedgerReader local(options_.ledgerPath);
    const QString chain = chainOf(local);
    // Work goes on in a copy; the caller's mark changes only when messages are confirmed or none
    // are needed.
    OutboxMark next = mark;
    // Another chain starts a new mark, but extra is carried over so that the states keep showing
    // the last records.
    if (next.chain != chain)
        next = {mark.target, chain, 0, {}, 0, mark.extra};
    QJsonObject lanes = next.extra.value("lanes").toObject();
    QJsonObject cameras = next.extra.value("cameras").toObject();
    // Used for amendments until a record in this batch names its own device.
    QString device = settings_.device;
    std::vector<Outgoing> messages;
    bool anyEntry = false;
    if (!chain.isEmpty()) {
        const QByteArray vehicleTopic = topic(QStringLiteral("vehicle"));
        local.forEachEntry(next.n, [&](const LedgerEntry& entry) {
            anyEntry = true;
            next.n = entry.n();
            // Kept with the mark so that the status message can name the head's hash even when no
            // entry is read.
            next.extra.insert("hash", entry.hash());
            if (!outletCarries(entry))
                return true; // passed by the mark without a message
            QJsonObject message;
            if (entry.kind == LedgerEntry::Kind::Record) {
                const LedgerRecord& record = entry.record;
                device = record.device;
                message = recordMessage(record, settings_.pictures ? PictureChoice::CloseUp : PictureChoice::None);
                // Entries come in chain order, so the insert leaves the newest record of each
                // lane; cameras below work alike.
                if (!record.lane.isEmpty())
                    lanes.insert(record.lane, lastRecordOf(record));
                if (!record.address.isEmpty())
                    cameras.insert(record.address, lastRecordOf(record));
            } else {
                message = amendmentMessage(entry.amendment, device);
            }
            messages.push_back({vehicleTopic, compact(message), false, entry.n()});
            // Counts messages, not entries: skipped entries do not use up the batch. The entry
            // that reaches the limit is still part of it.
            return int(messages.size()) < options_.readAhead;
        });
    }
    // toObject() gave copies, so the changes must be put back before addStates() reads them from
    // the mark.
    next.extra.insert("lanes", lanes);
    next.extra.insert("cameras", cameras);
    addStates(messages, next);
    if (messages.empty()) {
        // No new entry and no changed state: the mark stays as it is.
        if (!anyEntry)
            return OutletStep::idle();
        mark = next; // only entries no message carries
        return OutletStep::sent();
    }
    const std::optional<OutletStep> failed = publishAll(messages);
    // Stops at the first message whose PUBACK is outstanding, so the mark cannot pass it. With 11
    // and 13 confirmed but not 12, the mark moves to 11, and 12 and 13 are published again.
    for (const Outgoing& message : messages) {
        if (message.mid != 0)
            break;
        if (message.retain)
            retained_.insert(message.topic, message.payload);
        else {
            mark.chain = next.chain;
            mark.n = message.n;
        }
    }
    if (failed)
        return *failed;
    // Only states went out; there was no entry for the mark to pass.
    if (!anyEntry)
        return OutletStep::idle();
    // The whole batch is confirmed. Unlike the steps above, this also takes over extra and any
    // skipped entries after the last vehicle message.
    mark = next;
    return OutletStep::sent();
}

Outbox::Options outboxOptions(const MqttOutlet::Options& options)
{
    // The values are matched by position, so their order must follow Outbox::Options.
    return {options.markPath,
            {QStringLiteral("mqtt"), QStringLiteral("outlets"),
             QStringLiteral("MQTT 服务器无法连接, 记录暂存本机, 稍后重试"),
             QStringLiteral("MQTT 服务器已恢复连接, 补传暂存记录"),
             QStringLiteral("MQTT 服务器拒绝连接, 已停止发布, 记录保留在本机: %1")},
            options.pollMs,
            options.firstRetryMs,
            options.maxRetryMs,
            options.shutdownWaitMs};
}
} // namespace

QString mqttTopicLevel(const QString& text)
{
    // Encodes everything but letters, digits and the listed signs, so a slash cannot split the
    // level and + or # cannot act as wildcards: "a/b" becomes "a%2Fb".
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "-._~:"));
}

QString MqttSettings::prefix() const
{
    const QString trimmed = topicPrefix.trimmed();
    // A blank prefix falls back to one per device: device "3" gives "doruvura/3", and its status
    // goes to "doruvura/3/status". A given prefix is used unencoded, which is why problem() checks
    // it.
    return trimmed.isEmpty() ? QStringLiteral("doruvura/") + mqttTopicLevel(device) : trimmed;
}

QString MqttSettings::shownUrl() const
{
    return brokerUrl(url).toDisplayString(QUrl::RemoveUserInfo);
}

QString MqttSettings::problem() const
{
    // Returns a short name for the first part that does not fit, or an empty text. A path is
    // refused, apart from a single slash, because nothing here would use it.
    const QUrl parsed = brokerUrl(url);
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (parsed.scheme() != QLatin1String("mqtt") && parsed.scheme() != QLatin1String("mqtts")) ||
        (!parsed.path().isEmpty() && parsed.path() != QLatin1String("/")))
        return QStringLiteral("address");
    // The library's check turns down wildcards in a topic to publish to. A closing slash is
    // refused because topic() adds its own, which would leave an empty level.
    if (mosquitto_pub_topic_check2(prefix().toUtf8().constData(), size_t(prefix().toUtf8().size())) !=
            MOSQ_ERR_SUCCESS ||
        prefix().endsWith(QLatin1Char('/')))
        return QStringLiteral("topic prefix");
    return {};
}

// Delegates so that the one board made here reaches both the sender and cameras_.
MqttOutlet::MqttOutlet(Options options, const MqttSettings& settings, QObject* parent)
    : MqttOutlet(std::move(options), settings, std::make_shared<MqttCameraBoard>(), parent)
{}

// The base is initialised first, so the sender gets its copies of options and board before they
// are moved into the members.
MqttOutlet::MqttOutlet(Options options, const MqttSettings& settings, std::shared_ptr<MqttCameraBoard> cameras,
                       QObject* parent)
    : Outbox(outboxOptions(options), std::make_unique<MqttSender>(options, settings, cameras), parent),
      options_(std::move(options)), cameras_(std::move(cameras))
{}

void MqttOutlet::setSettings(const MqttSettings& settings)
{
    // The new sender gets the same board, so the camera states survive a change of settings.
    setSender(std::make_unique<MqttSender>(options_, settings, cameras_));
}

void MqttOutlet::setCameras(const QList<MqttCamera>& cameras)
{
    // Stored before the nudge, so that a sender woken by it finds the new list.
    cameras_->set(cameras);
    nudge();
}

QString MqttOutlet::defaultMarkPath()
{
    return programPath(QStringLiteral("data/outlet-mqtt.json"));
}

} // namespace doruvura
