{% macro safe_divide(numerator, denominator) %}
    case when {{ denominator }} = 0 then null else {{ numerator }} / {{ denominator }} end
{% endmacro %}

{% macro quoted_list(values) %}
    ({% for value in values %}'{{ value }}'{% if not loop.last %}, {% endif %}{% endfor %})
{% endmacro %}
