# SLSA Provenance v1's and in-toto Statement v1's rules for the fields of a statement, as the
# provenance check holds a release's to them: each fault, one a line; nothing where it keeps them.
def hex: type == "string" and test("^[0-9a-f]+$");
def uri: type == "string" and test("^[a-z][a-z0-9+.-]*:");
def time: type == "string" and test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})$");
def only($what; $keys): (keys - $keys)[] | "\($what) has the field \(.), which SLSA v1 does not define";
def descriptor($what): only($what; ["uri", "digest", "name", "downloadLocation", "mediaType",
        "content", "annotations"]),
    (select(has("uri") or has("digest") or has("content") | not) |
        "\($what) has no uri, digest or content"),
    (select(has("uri") and (.uri | uri | not)) | "\($what)'s uri \(.uri) is no URI"),
    (.digest // {} | to_entries[] | select(.value | hex | not) |
        "\($what)'s digest \(.key) is not lowercase hexadecimal");
only("the statement"; ["_type", "subject", "predicateType", "predicate"]),
(select((.subject | type) != "array" or (.subject | length) == 0) | "the statement has no subject"),
(.subject[]? | descriptor("the subject \(.name)"),
    (select((.digest.sha256 // "" | test("^[0-9a-f]{64}$")) | not) | "the subject \(.name) has no SHA-256")),
(select((.subject | map(.name) | unique | length) != (.subject | length)) | "a subject is named twice"),
(.predicate | only("the predicate"; ["buildDefinition", "runDetails"]),
    (.buildDefinition | only("buildDefinition"; ["buildType", "externalParameters",
            "internalParameters", "resolvedDependencies"]),
        (select(.buildType | uri | not) | "buildDefinition has no buildType URI"),
        (select((.externalParameters | type) != "object") | "buildDefinition has no externalParameters"),
        (select(has("internalParameters") and (.internalParameters | type) != "object") |
            "buildDefinition's internalParameters are no object"),
        (.resolvedDependencies // [] | to_entries[] | .key as $n | .value |
            descriptor("the dependency \($n)"))),
    (.runDetails | only("runDetails"; ["builder", "metadata", "byproducts"]),
        (.builder | only("the builder"; ["id", "version", "builderDependencies"]),
            (select(.id | uri | not) | "the builder has no id URI")),
        (.metadata // {} | only("the metadata"; ["invocationId", "startedOn", "finishedOn"]),
            (to_entries[] | select(.key != "invocationId" and (.value | time | not)) |
                "the metadata's \(.key) \(.value) is no RFC 3339 time"))))
