"""The SMTP test server of the network tests, signing in the one user and password given as its
two arguments (so that an account's incoming and outgoing servers can share a password)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "smtp"))
import smtp_server  # noqa: E402

smtp_server.USER, smtp_server.PASSWORD = sys.argv[1].encode(), sys.argv[2].encode()
smtp_server.main()
