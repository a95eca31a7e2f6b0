#!/usr/bin/env python3
"""Bucket chores on a test store, signed by botocore (an implementation independent of the program's).

Usage:
  s3_tool.py <endpoint url> <access key> <secret key> <ca file> make-buckets <bucket>...
  s3_tool.py <endpoint url> <access key> <secret key> <ca file> list <bucket> <prefix>
  s3_tool.py <endpoint url> <access key> <secret key> <ca file> delete <bucket> <prefix>
  s3_tool.py <endpoint url> <access key> <secret key> <ca file> get-urls <bucket> < keys

make-buckets makes each bucket unless this user owns it already; list prints the key of every object
whose key starts with the prefix, one per line; delete deletes those objects; get-urls prints a GET
address presigned for an hour for each key read from standard input (one per line), in the same order.
Exit status 1 with the store's error on standard error when the store refuses or cannot be reached.
"""
import sys
from concurrent.futures import ThreadPoolExecutor

import botocore.session
from botocore.config import Config
from botocore.exceptions import BotoCoreError, ClientError


def config():
    options = {"s3": {"addressing_style": "path"}, "retries": {"max_attempts": 1},
               "connect_timeout": 5, "read_timeout": 30}
    # Newer botocore adds checksums to requests (a PutObject among them) that the Ceph 16.2 gateway
    # refuses unless told to add them only where required; Debian 12's botocore has neither.
    try:
        return Config(request_checksum_calculation="when_required",
                      response_checksum_validation="when_required", **options)
    except TypeError:
        return Config(**options)


def keys_below(client, bucket, prefix):
    for page in client.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix):
        for item in page.get("Contents", []):
            yield item["Key"]


def main(argv):
    if len(argv) < 6:
        print(__doc__, file=sys.stderr)
        return 2
    endpoint, access_key, secret_key, ca_file, command, *rest = argv[1:]
    client = botocore.session.get_session().create_client(
        "s3", endpoint_url=endpoint, region_name="us-east-1", aws_access_key_id=access_key,
        aws_secret_access_key=secret_key, verify=ca_file, config=config())
    try:
        if command == "make-buckets":
            for bucket in rest:
                try:
                    client.create_bucket(Bucket=bucket)
                except ClientError as e:
                    if e.response.get("Error", {}).get("Code") != "BucketAlreadyOwnedByYou":
                        raise
        elif command == "list" and len(rest) == 2:
            for key in keys_below(client, *rest):
                print(key)
        elif command == "delete" and len(rest) == 2:
            bucket, prefix = rest
            # One DeleteObject per key, eight at a time: the same on every server and botocore version.
            with ThreadPoolExecutor(max_workers=8) as pool:
                for _ in pool.map(lambda key: client.delete_object(Bucket=bucket, Key=key),
                                  list(keys_below(client, bucket, prefix))):
                    pass
        elif command == "get-urls" and len(rest) == 1:
            for key in sys.stdin.read().split("\n"):
                if key:
                    print(client.generate_presigned_url("get_object", Params={"Bucket": rest[0], "Key": key},
                                                        ExpiresIn=3600))
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (BotoCoreError, ClientError) as e:
        print(f"s3_tool: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
