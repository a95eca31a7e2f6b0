#!/usr/bin/python3
"""Signs S3 requests with botocore at a frozen time: the independent check of our own signer.

Usage: sigv4_oracle.py <cases.json>. Each case: method (GET, PUT or DELETE), endpoint (https address),
style ("virtual" or "path"), region, bucket, key, access_key, secret_key, time ("YYYYMMDDTHHMMSSZ"), and
either expires (seconds: a presigned address) or signed_headers true (a request signed in its headers with
an empty body). Prints one JSON list of results: {"url": ...} and, for header signing, "headers".
"""
import datetime
import json
import sys
from unittest import mock

import botocore.session
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.config import Config
from botocore.credentials import Credentials

OPERATIONS = {"GET": "get_object", "PUT": "put_object", "DELETE": "delete_object"}


def frozen_datetime(moment):
    class Frozen(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return moment

        @classmethod
        def now(cls, tz=None):
            return moment if tz is None else moment.replace(tzinfo=tz)
    return Frozen


def client_for(case):
    return botocore.session.get_session().create_client(
        "s3", region_name=case["region"], endpoint_url=case["endpoint"],
        aws_access_key_id=case["access_key"], aws_secret_access_key=case["secret_key"],
        config=Config(signature_version="s3v4", s3={"addressing_style": case["style"]}))


def resolved_url(client, case):
    """The address botocore sends the operation to, taken just before sending (nothing goes out)."""
    class Captured(Exception):
        pass

    def capture(request, **_):
        raise Captured(request.url)

    client.meta.events.register("before-send.s3", capture)
    try:
        getattr(client, OPERATIONS[case["method"]])(Bucket=case["bucket"], Key=case["key"])
    except Captured as sent:
        return sent.args[0]
    raise RuntimeError("the request was not captured")


def sign(case):
    client = client_for(case)
    if "expires" in case:
        url = client.generate_presigned_url(
            OPERATIONS[case["method"]], Params={"Bucket": case["bucket"], "Key": case["key"]},
            ExpiresIn=case["expires"])
        return {"url": url}
    url = resolved_url(client, case)
    request = AWSRequest(method=case["method"], url=url, data=b"")
    S3SigV4Auth(Credentials(case["access_key"], case["secret_key"]), "s3", case["region"]).add_auth(request)
    wanted = ("X-Amz-Date", "X-Amz-Content-SHA256", "Authorization")
    return {"url": url, "headers": {name.lower(): request.headers[name] for name in wanted}}


def main():
    cases = json.load(open(sys.argv[1]))
    results = []
    for case in cases:
        moment = datetime.datetime.strptime(case["time"], "%Y%m%dT%H%M%SZ")
        with mock.patch("botocore.auth.datetime.datetime", frozen_datetime(moment)):
            results.append(sign(case))
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
