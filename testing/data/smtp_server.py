# The SMTP peer of the tests: Debian's aiosmtpd with implicit TLS and AUTH PLAIN. argv is the port
# and the directory holding the certificate, the key, the script "script.json" (replies by
# recipient) and the log "envelopes.jsonl"; the login comes in LW_SMTP_USER and
# LW_SMTP_PASSWORD. Prints "listening" once it accepts.
import asyncio, json, os, signal, ssl, sys, threading, warnings
warnings.simplefilter("ignore")
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP

port = int(sys.argv[1])
base = sys.argv[2]
user = os.environ["LW_SMTP_USER"].encode()
password = os.environ["LW_SMTP_PASSWORD"].encode()

def script():
    with open(os.path.join(base, "script.json"), encoding="utf-8") as f:
        return json.load(f)

def note_connection():
    with open(os.path.join(base, "connections.log"), "a") as f:
        f.write("connection\n")

def authenticate(mechanism, login, secret):
    return mechanism == "PLAIN" and login == user and secret == password

class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        note_connection()
        session.host_name = hostname
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = script().get(address)
        if reply and reply not in ("cut-after-data", "hold-after-data") and not reply.startswith("2"):
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        cut = any(script().get(r) == "cut-after-data" for r in envelope.rcpt_tos)
        hold = any(script().get(r) == "hold-after-data" for r in envelope.rcpt_tos)
        record = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                  "mail_options": envelope.mail_options,
                  "data": envelope.original_content.decode("utf-8", "replace")}
        with open(os.path.join(base, "envelopes.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        if cut:
            server.transport.abort()
            await asyncio.sleep(3600)
        if hold:
            # Taken, and the reply held back: the client may die before it learns the verdict.
            await asyncio.sleep(3600)
        return "250 2.0.0 queued"

class Smtps(Controller):
    def factory(self):
        return SMTP(self.handler, hostname="smtp.test.example", auth_callback=authenticate,
                    auth_required=True, auth_require_tls=False)

context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(os.path.join(base, "server_cert.pem"), os.path.join(base, "server_key.pem"))
controller = Smtps(Handler(), hostname="127.0.0.1", port=port, ssl_context=context,
                   server_hostname="localhost")
controller.start()
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: stop.set())
signal.signal(signal.SIGINT, lambda *a: stop.set())
print("listening", flush=True)
while not stop.wait(0.5):
    pass
controller.stop()
