{% test is_positive(model, column_name) %}
select {{ column_name }}
from {{ model }}
where {{ column_name }} < 0
{% endtest %}

{% test row_count_positive(model) %}
select 1
from (select count(*) as n from {{ model }}) as counted
where n = 0
{% endtest %}
