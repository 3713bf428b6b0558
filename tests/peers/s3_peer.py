#!/usr/bin/env python3
"""A real S3 server on loopback for the upload tests, checking signatures.

moto's server runs in this process when moto is importable: IAM
authentication is switched on after an IAM user (allowed everything), a role
it may assume and the bucket are made, and the role's temporary credentials
are handed out too, so a session token is checked. Without moto, s3rver
(npm, path given with --s3rver) serves instead, with its default account
(QH_TEST_S3_PEER=s3rver chooses it even where moto is there);
s3rver checks the access key but does not verify Signature Version 4.

The first output line is JSON:
  {"peer": "moto"|"s3rver", "endpoint": "http://127.0.0.1:<port>",
   "bucket": "releases", "verifiesSignatures": bool,
   "user": {"accessKey", "secretKey"},
   "session": {"accessKey", "secretKey", "sessionToken"} or null}
or {"skip": "<why no server could start>"}.

Then every input line {"get": "<key>"} is answered with one line
{"size", "sha256", "contentType"} or {"error": "<text>"}; {"url": "<address>"}
fetches the object a path-style address on the peer names
(<endpoint>/<bucket>/<key>) the same way, as an update client that holds
credentials would. With "body": true the answer also holds the object's
bytes, in Base64. The peer stops when its input ends.
"""
import argparse
import base64
import hashlib
import json
import logging
import os
import re
import signal
import subprocess
import sys
import tempfile
import urllib.parse

BUCKET = "releases"
REGION = "us-east-1"


def client(service, endpoint, key, secret, token=None):
    import botocore.session
    from botocore.config import Config

    return botocore.session.get_session().create_client(
        service,
        endpoint_url=endpoint,
        region_name=REGION,
        aws_access_key_id=key,
        aws_secret_access_key=secret,
        aws_session_token=token,
        config=Config(s3={"addressing_style": "path"}),
    )


def start_moto():
    from moto.server import ThreadedMotoServer

    logging.getLogger("werkzeug").setLevel(logging.ERROR)

    server = ThreadedMotoServer(ip_address="127.0.0.1", port=0, verbose=False)
    server.start()
    endpoint = "http://127.0.0.1:%d" % server.get_host_and_port()[1]
    allow_all = json.dumps({"Version": "2012-10-17",
                            "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]})
    trust = json.dumps({"Version": "2012-10-17",
                        "Statement": [{"Effect": "Allow", "Action": "sts:AssumeRole",
                                       "Principal": {"AWS": "arn:aws:iam::123456789012:root"}}]})
    iam = client("iam", endpoint, "setup", "setup")
    iam.create_user(UserName="publisher")
    iam.put_user_policy(UserName="publisher", PolicyName="all", PolicyDocument=allow_all)
    key = iam.create_access_key(UserName="publisher")["AccessKey"]
    role = iam.create_role(RoleName="uploader", AssumeRolePolicyDocument=trust)["Role"]
    iam.put_role_policy(RoleName="uploader", PolicyName="all", PolicyDocument=allow_all)
    client("s3", endpoint, "setup", "setup").create_bucket(Bucket=BUCKET)

    sts = client("sts", endpoint, "setup", "setup")
    assumed = sts.assume_role(RoleArn=role["Arn"], RoleSessionName="upload")["Credentials"]
    user = {"accessKey": key["AccessKeyId"], "secretKey": key["SecretAccessKey"]}
    session = {"accessKey": assumed["AccessKeyId"], "secretKey": assumed["SecretAccessKey"],
               "sessionToken": assumed["SessionToken"]}

    from moto import settings
    from moto.core.authorization import ActionAuthenticatorMixin

    settings.INITIAL_NO_AUTH_ACTION_COUNT = 0
    ActionAuthenticatorMixin.request_count = 0
    return {"peer": "moto", "endpoint": endpoint, "bucket": BUCKET, "verifiesSignatures": True,
            "user": user, "session": session}, None


def start_s3rver(script, data):
    proc = subprocess.Popen(
        ["node", script, "-d", data, "-a", "127.0.0.1", "-p", "0", "--silent",
         "--no-vhost-buckets", "--configure-bucket", BUCKET],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in proc.stdout:
        found = re.search(r"listening on [^:]+:(\d+)", line)
        if found:
            endpoint = "http://127.0.0.1:" + found.group(1)
            user = {"accessKey": "S3RVER", "secretKey": "S3RVER"}
            return {"peer": "s3rver", "endpoint": endpoint, "bucket": BUCKET, "verifiesSignatures": False,
                    "user": user, "session": None}, proc
    return {"skip": "s3rver did not start"}, proc


def start(args, data):
    try:
        import botocore  # noqa: F401
    except ImportError:
        return {"skip": "botocore is not importable by " + sys.executable}, None
    try:
        if os.environ.get("QH_TEST_S3_PEER") != "s3rver":
            import moto  # noqa: F401
            return start_moto()
    except ImportError:
        pass
    if args.s3rver and os.path.exists(args.s3rver):
        return start_s3rver(args.s3rver, data)
    return {"skip": "neither moto nor s3rver is installed"}, None


def get(s3, key, with_body=False):
    try:
        reply = s3.get_object(Bucket=BUCKET, Key=key)
    except Exception as e:  # the test shows the reason
        return {"error": str(e)}
    body = reply["Body"].read()
    answer = {"size": len(body), "sha256": hashlib.sha256(body).hexdigest(), "contentType": reply["ContentType"]}
    if with_body:
        answer["body"] = base64.b64encode(body).decode()
    return answer


def get_url(s3, endpoint, url, with_body=False):
    """The object a path-style address below endpoint names."""
    if not url.startswith(endpoint + "/"):
        return {"error": "%s is not an address on %s" % (url, endpoint)}
    path = urllib.parse.unquote(urllib.parse.urlsplit(url).path)
    bucket, _, key = path.lstrip("/").partition("/")
    if bucket != BUCKET:
        return {"error": "%s names bucket %r, not %r" % (url, bucket, BUCKET)}
    return get(s3, key, with_body)


def serve(args, data):
    """Starts the peer with its objects in data and answers until standard
    input ends."""
    hello, child = start(args, data)
    try:
        print(json.dumps(hello), flush=True)
        if "skip" not in hello:
            s3 = client("s3", hello["endpoint"], hello["user"]["accessKey"], hello["user"]["secretKey"])
            for line in sys.stdin:
                request = json.loads(line)
                if "url" in request:
                    answer = get_url(s3, hello["endpoint"], request["url"], request.get("body", False))
                else:
                    answer = get(s3, request["get"])
                print(json.dumps(answer), flush=True)
        else:
            sys.stdin.read()
    finally:
        if child:
            child.terminate()
            child.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--s3rver", default="")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with tempfile.TemporaryDirectory(prefix="qh-s3rver-") as data:
        serve(args, data)


if __name__ == "__main__":
    main()
