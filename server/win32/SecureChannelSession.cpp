// The TLS engine on Windows: the security package interface with the Schannel
// provider. The package only transforms bytes; the socket class carries them.
#include "server/SecureChannel.h"

#include "server/FormatText.h"
#include "server/HandshakeInput.h"
#include "server/win32/CertificateCheck.h"
#include "server/win32/SecureChannelSession.h"

#include <schannel.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace korvane {

namespace {

// ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
// ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM
constexpr ULONG kRequestFlags = 0xC11C;

// ReceiveAndDecrypt sets these as the last error text. The first is used when a receive yields
// nothing and no bytes are held. The second is used when bytes of an unfinished record were held.
// The third is used on SEC_I_CONTEXT_EXPIRED. The fourth is used when a server-requested handshake
// fails.
constexpr char kTimeoutText[] = "Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)";
constexpr char kCutOffText[] = "Server unexpectedly disconnected.(ReceiveAndDecrypt)";
constexpr char kSessionEndText[] = "Server Signaled End of Session. (ReceiveAndDecrypt)";
constexpr char kRenegotiationText[] = "Error occured during Renegotiate attempt requested by server.";

// The descriptor only points at `buffers`, so that array must outlive every package call that
// takes the descriptor.
SecBufferDesc describe(SecBuffer* buffers, unsigned long count) {
    SecBufferDesc description{};
    description.ulVersion = SECBUFFER_VERSION;
    description.cBuffers = count;
    description.pBuffers = buffers;
    return description;
}

// A token made with no data and size zero lets the package allocate the output, since
// kRequestFlags asks for ISC_REQ_ALLOCATE_MEMORY. Whoever receives such a token frees it with
// FreeContextBuffer.
SecBuffer buffer(unsigned long type, void* data = nullptr, unsigned long size = 0) {
    SecBuffer entry{};
    entry.BufferType = type;
    entry.pvBuffer = data;
    entry.cbBuffer = size;
    return entry;
}

}  // namespace

// The Session keeps a reference back to this channel for its sockets, error text and certificate
// check.
SecureChannel::SecureChannel(SecurityInterface& security)
    : security_(&security), session_(std::make_unique<Session>(*this)) {}

// Disconnect runs before releaseContext, so the context still exists while it runs.
SecureChannel::~SecureChannel() {
    Disconnect();
    releaseContext();
}

// Deletes the context through the function table of the credential it was made with. It also drops
// the last verified chain, so serverCertificateChain cannot report a chain from an earlier
// context.
void SecureChannel::releaseContext() {
    if (session_->contextValid) session_->credential->functions->DeleteSecurityContext(&session_->context);
    session_->contextValid = false;
    session_->verifiedChain.clear();
}

// The chain is cleared first, so a handshake that is not checked leaves no chain from a previous
// one.
bool SecureChannel::Session::certificateRefused() {
    verifiedChain.clear();
    ServerCertificateCheck& check = channel.certificateCheck_;
    // Nothing configured: not one CryptoAPI call, as before the check existed.
    if (check.checksNothing()) return false;
    // The leaf may be null; acceptServerCertificate takes null as a server that showed no
    // certificate.
    PCCERT_CONTEXT leaf = remoteCertificate(*credential, context);
    const bool accepted = acceptServerCertificate(check, leaf, verifiedChain);
    if (leaf != nullptr) CertFreeCertificateContext(leaf);
    if (accepted) return false;
    // On refusal, whatever chain acceptServerCertificate filled in is dropped, so the channel
    // never reports a chain it refused.
    verifiedChain.clear();
    channel.setLastErrorText(check.refusal());
    return true;
}

// Each handshake starts fresh: pending bytes and any earlier context are dropped, and the
// certificate check is reset for targetName_. The first InitializeSecurityContextA call has no
// input and no prior context, and it must produce the ClientHello token, which is sent before the
// loop reads the reply.
bool SecureChannel::PerformHandshake() {
    pendingData_.clear();
    releaseContext();
    certificateCheck_.startHandshake(targetName_);

    Session& session = *session_;
    session.credential = security_->CredentialHandle();
    // A null credential means SecurityInterface::Initialise has not succeeded. The error reads as
    // the package's SEC_E_NO_CREDENTIALS status.
    if (session.credential == nullptr) {
        setLastErrorText(formatText("InitializeSecurityContext Failed - Status = %d", static_cast<int>(SEC_E_NO_CREDENTIALS)));
        return false;
    }
    SecurityFunctionTableA& functions = *session.credential->functions;

    SecBuffer token = buffer(SECBUFFER_TOKEN);
    SecBufferDesc output = describe(&token, 1);
    ULONG attributes = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS status = functions.InitializeSecurityContextA(
        &session.credential->handle, nullptr, targetName_.data(), kRequestFlags, 0, SECURITY_NATIVE_DREP, nullptr, 0,
        &session.context, &output, &attributes, &expiry);
    // Any other status, SEC_E_OK included, is a failure at this stage. Any token the package
    // allocated is still freed.
    if (status != SEC_I_CONTINUE_NEEDED) {
        if (token.pvBuffer != nullptr) functions.FreeContextBuffer(token.pvBuffer);
        setLastErrorText(formatText("InitializeSecurityContext Failed - Status = %d", static_cast<int>(status)));
        return false;
    }
    // Valid from here on, so that a failure below still deletes it.
    session.contextValid = true;

    // The token is freed whether or not the send succeeds. A return of -1 or 0 from Send counts as
    // failure.
    if (token.cbBuffer != 0 && token.pvBuffer != nullptr) {
        const long sent = Send(token.pvBuffer, token.cbBuffer);
        functions.FreeContextBuffer(token.pvBuffer);
        if (sent == -1 || sent == 0) {
            setLastErrorText(formatText("Socket Error %d sending to server", lastSocketError()));
            return false;
        }
    }

    // With readFirst set and no first input, the loop reads the server's reply before its first
    // call. Bytes behind the last handshake record become pendingData_ for the first
    // ReceiveAndDecrypt.
    std::string extra;
    if (session.handshakeLoop(true, {}, extra) != SEC_E_OK) return false;
    pendingData_ = std::move(extra);
    // Refused, the handshake fails here: Open closes the socket without a byte more.
    return !session.certificateRefused();
}

// `input` holds received bytes and `filled` counts the valid ones. A nonzero count from
// startHandshakeInput means the first pass works on those bytes without reading.
SECURITY_STATUS SecureChannel::Session::handshakeLoop(bool readFirst, std::string_view firstInput,
                                                     std::string& extra) {
    SecurityFunctionTableA& functions = *credential->functions;
    std::array<char, kInputBufferSize> input;
    std::size_t filled = startHandshakeInput(firstInput, input.data(), input.size());
    // When `reading` is false, the next pass that would read only turns reading back on. That call
    // then runs on the bytes already held.
    bool reading = readFirst;
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;

    while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
           status == SEC_I_INCOMPLETE_CREDENTIALS) {
        // The loop reads when nothing is held or when the package wants the rest of a partial
        // record. Reads append behind the held bytes, so a record split across reads is joined
        // before the retry.
        if (filled == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
            if (reading) {
                const int count =
                    channel.ReceiveWithTimeout(input.data() + filled, input.size() - filled, kHandshakeTimeoutMs);
                // A negative count is a socket error and zero is a closed connection. Both end the
                // handshake with SEC_E_INTERNAL_ERROR after setting the text.
                if (count < 0) {
                    channel.setLastErrorText(
                        formatText("Socket Error %d receiving from server", channel.lastSocketError()));
                    return SEC_E_INTERNAL_ERROR;
                }
                if (count == 0) {
                    channel.setLastErrorText("Server disconnected unexpectedly.");
                    return SEC_E_INTERNAL_ERROR;
                }
                filled += static_cast<std::size_t>(count);
            } else {
                reading = true;
            }
        }

        // The second buffer starts empty. On return the package may retype it SECBUFFER_EXTRA with
        // the count of unused bytes, which always lie at the end of input.
        SecBuffer in[2] = {buffer(SECBUFFER_TOKEN, input.data(), static_cast<unsigned long>(filled)),
                           buffer(SECBUFFER_EMPTY)};
        SecBufferDesc inDescription = describe(in, 2);
        SecBuffer token = buffer(SECBUFFER_TOKEN);
        SecBufferDesc outDescription = describe(&token, 1);
        ULONG attributes = 0;
        TimeStamp expiry{};
        status = functions.InitializeSecurityContextA(&credential->handle, &context, nullptr, kRequestFlags, 0,
                                                      SECURITY_NATIVE_DREP, &inDescription, 0, nullptr,
                                                      &outDescription, &attributes, &expiry);

        // The next flight, or the alert that explains a failure.
        const bool sendToken = status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                               (FAILED(status) && (attributes & ISC_RET_EXTENDED_ERROR) != 0);
        // A token that is not sent is still freed. `sent` is set to 1 in that case so the failure
        // check below passes.
        if (token.cbBuffer != 0 && token.pvBuffer != nullptr) {
            const long sent = sendToken ? channel.Send(token.pvBuffer, token.cbBuffer) : 1;
            functions.FreeContextBuffer(token.pvBuffer);
            if (sent == -1 || sent == 0) {
                channel.setLastErrorText(
                    formatText("Socket Error %d sending to server(2)", channel.lastSocketError()));
                return SEC_E_INTERNAL_ERROR;
            }
        }

        // The held bytes are kept, so the next pass reads more and offers the whole partial record
        // again.
        if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
        if (status == SEC_E_OK) {
            // The extra bytes are the tail of input. For example, with filled at 1200 and cbBuffer
            // at 200, input[1000..1199] is copied.
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
                try {
                    extra.assign(input.data() + filled - in[1].cbBuffer, in[1].cbBuffer);
                } catch (const std::bad_alloc&) {
                    channel.setLastErrorText("Out of memory in SSL Handshake.");
                    return SEC_E_INTERNAL_ERROR;
                }
            }
            return SEC_E_OK;
        }
        if (FAILED(status)) {
            channel.setLastErrorText(formatText("InitializeSecurityContext Failed(2) - Status = %d", static_cast<int>(status)));
            return status;
        }
        // The same held bytes are offered again on the next call without a read.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // No client certificate to offer: go on with what there is.
            status = SEC_I_CONTINUE_NEEDED;
            reading = false;
            continue;
        }
        // Unused bytes move to the front and are fed to the next call without a read. With no
        // unused bytes, filled drops to zero and the next pass reads.
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
            std::memmove(input.data(), input.data() + filled - in[1].cbBuffer, in[1].cbBuffer);
            filled = in[1].cbBuffer;
        } else {
            filled = 0;
        }
    }
    return status;
}

// Meant to run after a successful handshake. The header, trailer and largest payload sizes it
// stores fix the layout EncryptSend uses, and the result is reserveMessageBuffer's.
bool SecureChannel::SetContextSizes() {
    SecPkgContext_StreamSizes sizes{};
    const SECURITY_STATUS status =
        session_->contextValid
            ? session_->credential->functions->QueryContextAttributesA(&session_->context, SECPKG_ATTR_STREAM_SIZES,
                                                                      &sizes)
            : SEC_E_INVALID_HANDLE;
    if (status != SEC_E_OK) {
        setLastErrorText(formatText("QueryContextAttributes return Error - %d(SetContextSizes)", static_cast<int>(status)));
        return false;
    }
    headerSize_ = sizes.cbHeader;
    maximumMessage_ = sizes.cbMaximumMessage;
    trailerSize_ = sizes.cbTrailer;
    return reserveMessageBuffer();
}

bool SecureChannel::EncryptSend(const void* data, std::size_t length) {
    // Data over maximumMessage_ is refused, not split. Zero bytes succeed without touching the
    // context.
    if (length > maximumMessage_) {
        setLastErrorText("Message too large to Send!.");
        return false;
    }
    if (length == 0) return true;
    Session& session = *session_;
    if (!session.contextValid) {
        setLastErrorText(formatText("Error 0x%x Encrypting Message.", static_cast<unsigned>(SEC_E_INVALID_HANDLE)));
        return false;
    }
    // Header, data and trailer lie in messageBuffer_, and EncryptMessage works in place. For
    // example, with a 5-byte header, a 100-byte message starts at offset 5 and its trailer at 105.
    char* message = reinterpret_cast<char*>(messageBuffer_.data());
    std::memcpy(message + headerSize_, data, length);
    SecBuffer parts[4] = {
        buffer(SECBUFFER_STREAM_HEADER, message, static_cast<unsigned long>(headerSize_)),
        buffer(SECBUFFER_DATA, message + headerSize_, static_cast<unsigned long>(length)),
        buffer(SECBUFFER_STREAM_TRAILER, message + headerSize_ + length, static_cast<unsigned long>(trailerSize_)),
        buffer(SECBUFFER_EMPTY),
    };
    SecBufferDesc description = describe(parts, 4);
    const SECURITY_STATUS status = session.credential->functions->EncryptMessage(&session.context, 0, &description, 0);
    if (FAILED(status)) {
        setLastErrorText(formatText("Error 0x%x Encrypting Message.", static_cast<unsigned>(status)));
        return false;
    }
    // The header, data and trailer lie one behind the other; the trailer may have come back shorter.
    const std::size_t total = parts[0].cbBuffer + parts[1].cbBuffer + parts[2].cbBuffer;
    const long sent = Send(message, total);
    if (sent == -1 || sent == 0) {
        setLastErrorText(formatText("Socket Error %d sending to Host", lastSocketError()));
        return false;
    }
    return true;
}

// Decrypted bytes are appended to `text` and counted in bytesAppended, and kDataAppended is
// returned once all held input is used. pendingData_ is drained into input before any socket read.
int SecureChannel::ReceiveAndDecrypt(std::size_t& bytesAppended, std::string& text, uint32_t timeoutMs) {
    bytesAppended = 0;
    Session& session = *session_;
    std::array<char, kInputBufferSize> input;
    std::size_t filled = 0;
    SECURITY_STATUS status = SEC_E_OK;
    bool decrypted = false;  // a status from DecryptMessage exists

    for (;;) {
        if (!pendingData_.empty()) {
            // More than the buffer holds cannot come from a conforming server;
            // what does not fit stays pending for the next pass, not lost.
            const std::size_t count = std::min(pendingData_.size(), input.size() - filled);
            std::memcpy(input.data() + filled, pendingData_.data(), count);
            filled += count;
            pendingData_.erase(0, count);
        }
        if (filled == 0 || (decrypted && status == SEC_E_INCOMPLETE_MESSAGE)) {
            // An invalid context reads nothing, which ends the loop as a timeout would.
            const int count = session.contextValid
                                  ? ReceiveWithTimeout(input.data() + filled, input.size() - filled, timeoutMs)
                                  : 0;
            if (count < 0) {
                setLastErrorText(formatText("Socket Error %d reading data from server", lastSocketError()));
                return kSocketError;
            }
            // Zero is either a timeout or a closed connection. The code after the loop tells them
            // apart only by whether bytes were held.
            if (count == 0) break;
            filled += static_cast<std::size_t>(count);
        }

        // The first buffer holds the ciphertext and is decrypted in place. The package retypes the
        // three empty ones as header, data, trailer or extra.
        SecBuffer parts[4] = {buffer(SECBUFFER_DATA, input.data(), static_cast<unsigned long>(filled)),
                              buffer(SECBUFFER_EMPTY), buffer(SECBUFFER_EMPTY), buffer(SECBUFFER_EMPTY)};
        SecBufferDesc description = describe(parts, 4);
        status = session.credential->functions->DecryptMessage(&session.context, &description, 0, nullptr);
        decrypted = true;

        // `filled` is kept, so the next pass reads more and retries the record whole.
        if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
        if (status == SEC_I_CONTEXT_EXPIRED) {
            setLastErrorText(kSessionEndText);
            return kSessionEnded;
        }
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
            setLastErrorText(formatText("Error 0x%x returned by DecryptMessage.", static_cast<unsigned>(status)));
            return kDecryptFailed;
        }

        // Only the first DATA buffer and the first EXTRA buffer after index 0 are used.
        const SecBuffer* plain = nullptr;
        const SecBuffer* extra = nullptr;
        for (int i = 1; i < 4; ++i) {
            if (plain == nullptr && parts[i].BufferType == SECBUFFER_DATA) plain = &parts[i];
            if (extra == nullptr && parts[i].BufferType == SECBUFFER_EXTRA) extra = &parts[i];
        }
        if (plain != nullptr && plain->cbBuffer > 0) {
            text.append(static_cast<const char*>(plain->pvBuffer), plain->cbBuffer);
            bytesAppended += plain->cbBuffer;
        }
        // Extra bytes are the next record, already received. They move to the front and are
        // decrypted on the next pass without a read.
        if (extra != nullptr && extra->cbBuffer > 0) {
            std::memmove(input.data(), extra->pvBuffer, extra->cbBuffer);
            filled = extra->cbBuffer;
        } else {
            filled = 0;
        }

        if (status == SEC_I_RENEGOTIATE) {
            // A renegotiation may bring another certificate: it is judged afresh.
            certificateCheck_.startHandshake(targetName_);
            std::string handedBack;
            // readFirst is false, so the bytes behind the renegotiation record serve as the loop's
            // first input instead of a read.
            if (session.handshakeLoop(false, std::string_view(input.data(), filled), handedBack) != SEC_E_OK) {
                setLastErrorText(kRenegotiationText);
                return kRenegotiationFailed;
            }
            if (session.certificateRefused()) return kRenegotiationFailed;
            // What came behind the new handshake is the next input, like pending data.
            filled = 0;
            pendingData_ = std::move(handedBack);
            continue;
        }
        // The call returns only once a record left nothing held. Otherwise it loops to decrypt the
        // held record.
        if (filled == 0) return kDataAppended;
    }

    // Bytes still held when the reads stopped belong to a record that was cut short.
    if (filled > 0) {
        setLastErrorText(kCutOffText);
        return kSocketError;
    }
    setLastErrorText(kTimeoutText);
    return kTimedOut;
}

// ApplyControlToken with SCHANNEL_SHUTDOWN marks the context, then InitializeSecurityContextA
// produces the closing token. The context stays valid here; releaseContext deletes it later.
void SecureChannel::NotifyShutdown() {
    Session& session = *session_;
    if (!session.contextValid) return;
    SecurityFunctionTableA& functions = *session.credential->functions;
    // Silent: the peer is often gone by now, and the reason the caller is
    // about to report must not give way to this notification's failure.
    const std::string reason = LastErrorText();

    DWORD shutdownToken = SCHANNEL_SHUTDOWN;
    SecBuffer control = buffer(SECBUFFER_TOKEN, &shutdownToken, sizeof shutdownToken);
    SecBufferDesc controlDescription = describe(&control, 1);
    // A failed control token returns at once, with the error text never touched.
    if (FAILED(functions.ApplyControlToken(&session.context, &controlDescription))) return;

    SecBuffer token = buffer(SECBUFFER_TOKEN);
    SecBufferDesc output = describe(&token, 1);
    ULONG attributes = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS status = functions.InitializeSecurityContextA(
        &session.credential->handle, &session.context, nullptr, kRequestFlags, 0, SECURITY_NATIVE_DREP, nullptr, 0,
        &session.context, &output, &attributes, &expiry);
    if (token.pvBuffer != nullptr) {
        // Send's result is ignored, and the token is freed either way.
        if (!FAILED(status) && token.cbBuffer != 0) Send(token.pvBuffer, token.cbBuffer);
        functions.FreeContextBuffer(token.pvBuffer);
    }
    // Puts back the caller's text, replacing whatever was set in between.
    setLastErrorText(reason);
}

}  // namespace korvane
