#!/usr/bin/env python3
"""Signs S3 PUT requests with botocore's S3SigV4Auth at a fixed time.

Reads a JSON list of cases on standard input and writes a JSON list of
results, one for each case, on standard output. A case:

  {"origin": "http://127.0.0.1:9000", "basePath": "base", "bucket": "releases",
   "key": "app/App Setup.exe", "region": "auto", "accessKey": "...",
   "secretKey": "...", "sessionToken": "" , "time": "20240102T030405Z",
   "body": "bytes of the file"}

The object address is built the way botocore's S3 client builds it (the key
percent-encoded with only "/" and "~" kept besides the unreserved bytes); the
result holds that path, the canonical request, the string to sign, the
signature and the headers botocore would send.
"""
import json
import sys
from urllib.parse import urlsplit

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.utils import percent_encode


def sign(case):
    segments = [percent_encode(s, safe="") for s in case["basePath"].split("/") if s]
    segments.append(percent_encode(case["bucket"], safe=""))
    path = "/" + "/".join(segments) + "/" + percent_encode(case["key"], safe="/~")
    request = AWSRequest(method="PUT", url=case["origin"] + path, data=case["body"].encode())
    request.context["timestamp"] = case["time"]
    credentials = Credentials(case["accessKey"], case["secretKey"], case["sessionToken"] or None)
    auth = S3SigV4Auth(credentials, "s3", case["region"])
    auth._modify_request_before_signing(request)
    canonical_request = auth.canonical_request(request)
    string_to_sign = auth.string_to_sign(request, canonical_request)
    signature = auth.signature(string_to_sign, request)
    auth._inject_signature_to_request(request, signature)
    return {
        "path": urlsplit(request.url).path,
        "canonicalRequest": canonical_request,
        "stringToSign": string_to_sign,
        "signature": signature,
        "headers": {k.lower(): v for k, v in request.headers.items()},
    }


def main():
    json.dump([sign(case) for case in json.load(sys.stdin)], sys.stdout)


if __name__ == "__main__":
    main()
